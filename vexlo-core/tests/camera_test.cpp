/*
 * Checks how a camera's raw model text becomes a display name and how a vendor is told from a
 * text. The first table chains the two steps, so the vendor lookup receives the normalized name.
 * The second test hands raw texts straight to the lookup, where the answer can differ. The last
 * one covers the title casing on its own.
 */
#include "vexlo/core/camera.hpp"

#include <gtest/gtest.h>

using vexlo::core::camera_vendor;
using vexlo::core::normalize_camera;
using vexlo::core::title_case;

TEST(Camera, NamesAndVendors) {
    struct Case {
        const char* raw;
        const char* name;
        const char* vendor;  // of the display name; nullptr for none
    };
    const Case cases[] = {
        {"NIKON D750", "Nikon D750", "Nikon"},
        {"Canon EOS 5D Mark IV", "Canon EOS 5D Mark IV", "Canon"},
        {"Apple iPhone 12 Pro", "iPhone 12 Pro", "Apple"},
        {"Google Pixel 7", "Pixel 7", "Google"},
        {"PENTAX Corporation PENTAX K-5", "Pentax K-5", "Pentax"},
        {"OLYMPUS IMAGING CORP.  E-M5", "Olympus E-M5", "Olympus"},
        {"Canon_PowerShot_G7_X", "Canon PowerShot G7 X", "Canon"},
        {"ILCE-7M3", "Ilce 7M3", nullptr},
        {"DSC-RX100", "DSC-RX100", "Sony"},
        {"NIKON-D7-X", "Nikon D7-X", "Nikon"},
        {"NIKOn-D7", "NIKOn-D7", "Nikon"},
        {"COOLPIX P900", "COOLPIX P900", "Nikon"},
        {"LUMIX G9", "LUMIX G9", "Panasonic"},
        {"DJI FC3170", "DJI FC3170", "DJI"},
        {"Apple", "Apple", "Apple"},
        {"Inc.", "", nullptr},
        {"samsung SM-G991B", "samsung SM-G991B", "Samsung"},
        {"SM-G991B", "SM-G991B", "Samsung"},
        {"  lg G6", "lg G6", "LG"},
        {"\u3000 LEICA\u00a0M10 ", "Leica M10", "Leica"},
        {"", "", nullptr},
        {"Sony Sony a7", "Sony a7", "Sony"},
        {"HUAWEI Co., Ltd. P30", "Huawei Co., P30", "Huawei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::string name = normalize_camera(c.raw);
        EXPECT_EQ(name, c.name);
        // ILCE-7M3 has become "Ilce 7M3" by this point and yields no vendor, while
        // VendorOfRawTexts gets Sony from the untouched form.
        const auto vendor = camera_vendor(name);
        if (c.vendor) {
            ASSERT_TRUE(vendor.has_value());
            EXPECT_EQ(*vendor, c.vendor);
        } else {
            // The streamed message is evaluated only when the check fails, which is when vendor
            // holds a value, so the dereference never meets an empty optional.
            EXPECT_FALSE(vendor.has_value()) << *vendor;
        }
    }
}

TEST(Camera, VendorOfRawTexts) {
    EXPECT_EQ(camera_vendor("ILCE-7M3"), "Sony");
    EXPECT_EQ(camera_vendor("  lg G6"), "LG");
    EXPECT_EQ(camera_vendor("LG-H870"), "LG");
    EXPECT_EQ(camera_vendor("lgx"), std::nullopt);
    EXPECT_EQ(camera_vendor("\xff\xfe"), std::nullopt);
}

TEST(Camera, TitleCaseUsesFullUnicodeMapping) {
    // One letter may grow to two (ß gives SS), and a closing Σ becomes ς, not σ; mapping byte by
    // byte would fail these rows.
    const std::pair<const char*, const char*> cases[] = {
        {"PENTAX", "Pentax"}, {"éCOLE", "École"}, {"ßTRASSE", "SStrasse"}, {"", ""}, {"a", "A"}, {"ΟΔΟΣ", "Οδος"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(title_case(in), out) << in;
}
