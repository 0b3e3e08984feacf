// Numbers that commands hand on to work threads and computations, held to
// their ranges: the edges are taken, one step beyond is refused with the
// command's sentence.
#include "library_fixture.hpp"

namespace vexlo::app {
namespace {

using nlohmann::json;

class ArgumentRanges : public testing::LibraryCommandTest {};

TEST_F(ArgumentRanges, NumbersOutsideTheirRangeAreRefusedWithTheirSentence) {
    const std::string rescan = "The rescan period must be between 1 and 10080 minutes.";
    const std::string limit = "The size limit of one message must be between 1 and 500 MB.";
    const std::string radius = "The distance from home must be between 1 and 5000 km.";
    const std::string nights = "The fewest nights away must be between 0 and 365.";
    const std::string lat = "The home latitude must be between -90 and 90 degrees.";
    const std::string lon = "The home longitude must be between -180 and 180 degrees.";
    const std::string stop = "The stop distance must be between 1 and 500 km.";
    // The three builders fill in every argument of their command, so a case varies only the
    // numbers under test.
    const auto trips = [](double la, double lo, double r, std::uint64_t n) {
        return json{{"homeLat", la}, {"homeLon", lo}, {"radiusKm", r}, {"minNights", n}};
    };
    // The home position and the times are fixed at accepted values, so a refusal can only come
    // from the radius or the stop distance.
    const auto route = [](double r, double s) {
        return json{{"since", 0},      {"until", 86400}, {"homeLat", 38.7},
                    {"homeLon", -9.1}, {"radiusKm", r},  {"stopKm", s}};
    };
    // Only the size limit varies; the one photo id and the mail fields stay the same in each case.
    const auto mail = [](std::uint64_t mb) {
        return json{{"ids", {1}},         {"lang", "en"},      {"mode", "asis"}, {"limitMb", mb},
                    {"subject", nullptr}, {"to", "ann@x.com"}, {"body", ""}};
    };
    // Each refused row breaks a single range, so the sentence it expects is unambiguous: trips at
    // 90.5, 0, 50, 1 fails on the latitude alone. The taken trips rows put all four numbers on an
    // edge at once. For the rescan, null and 0 are accepted besides the minutes the sentence
    // names. The largest values sit at the limits of 32-bit numbers: 2147483648 would turn
    // negative in a signed one, so they have to be refused before any narrowing or multiplying.
    const struct {
        const char* command;
        json args;
        std::string refusal;  // empty: taken
    } cases[] = {
        {"set_network_rescan", {{"minutes", nullptr}}, ""},
        {"set_network_rescan", {{"minutes", 0}}, ""},
        {"set_network_rescan", {{"minutes", 10080}}, ""},
        {"set_network_rescan", {{"minutes", 10081}}, rescan},
        {"set_network_rescan", {{"minutes", 153722868}}, rescan},
        {"set_network_rescan", {{"minutes", 2147483648u}}, rescan},
        {"set_network_rescan", {{"minutes", 4294967295u}}, rescan},
        {"email_photos", mail(0), limit},
        {"email_photos", mail(501), limit},
        {"email_photos", mail(4294967295u), limit},
        {"list_trips", trips(-90, 180, 5000, 365), ""},
        {"list_trips", trips(90, -180, 1, 0), ""},
        {"list_trips", trips(90.5, 0, 50, 1), lat},
        {"list_trips", trips(0, -180.5, 50, 1), lon},
        {"list_trips", trips(0, 0, 0.5, 1), radius},
        {"list_trips", trips(0, 0, 1e300, 1), radius},
        {"list_trips", trips(0, 0, 50, 366), nights},
        {"list_trips", trips(0, 0, 50, 4294967295u), nights},
        {"trip_route", route(5000, 500), ""},
        {"trip_route", route(5001, 25), radius},
        {"trip_route", route(50, 0), stop},
        {"trip_route", route(50, 501), stop},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        // Taken rows check only that the command succeeded, not what it answered.
        if (c.refusal.empty()) {
            EXPECT_TRUE(answer.ok) << c.command << " " << c.args.dump() << " -> " << answer.text;
        } else {
            EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
            // The whole sentence is compared, so rewording a refusal in a command means changing
            // it here as well.
            EXPECT_EQ(answer.value, c.refusal) << c.command << " " << c.args.dump();
        }
    }
}

}  // namespace
}  // namespace vexlo::app
