#include "vexlo/mail/keystore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexlo::mail::keystore {
namespace {

// The three operations on a store, the way the mail commands use them.
void round_trip(const SecretStore& store) {
    const std::string who = "Ann@Example.com";
    EXPECT_EQ(*store.get(who), std::nullopt);
    EXPECT_FALSE(*store.contains(who));
    ASSERT_TRUE(store.set(who, " pass word "));
    EXPECT_TRUE(*store.contains(who));
    EXPECT_FALSE(*store.contains("ann@example.com"));
    EXPECT_EQ(*store.get(who), std::optional<std::string>(" pass word "));
    EXPECT_EQ(*store.get("ann@example.com"), std::nullopt);  // the address exactly as given
    ASSERT_TRUE(store.set(who, "new"));
    EXPECT_EQ(*store.get(who), std::optional<std::string>("new"));
    ASSERT_TRUE(store.remove(who));
    EXPECT_EQ(*store.get(who), std::nullopt);
    EXPECT_FALSE(*store.contains(who));
    EXPECT_TRUE(store.remove(who));  // no item is no error
}

TEST(MemorySecrets, RoundTripAndBrokenStore) {
    MemorySecrets store;
    round_trip(store);
    store.break_store();
    EXPECT_EQ(store.get("a").error().user_message(), "Vexlo could not use the system password store.");
}

// Runs only inside a private session bus with an unlocked keyring (the
// mail.keyring test); elsewhere it would reach the user's own keyring.
TEST(OsSecrets, RoundTripInTheSessionKeyring) {
    if (!std::getenv("VEXLO_KEYRING_TEST")) GTEST_SKIP() << "needs the private keyring of the mail.keyring test";
    round_trip(OsSecrets("Vexlo mail test"));
    // Two services never see each other's items.
    OsSecrets a("Vexlo mail test"), b("Vexlo other test");
    ASSERT_TRUE(a.set("x@y.com", "one"));
    EXPECT_EQ(*b.get("x@y.com"), std::nullopt);
    ASSERT_TRUE(a.remove("x@y.com"));
}

}  // namespace
}  // namespace vexlo::mail::keystore
