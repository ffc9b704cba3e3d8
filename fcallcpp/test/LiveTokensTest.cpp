#include "fcallcpp/LiveTokens.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

using ze::iface::adaptor::fcallcpp::LiveTokens;

namespace {

int g_Cancelled = 0;
void countCancel(std::any&) { ++g_Cancelled; }

}  // namespace

TEST(LiveTokens, ATokenIsTakenOnceAndOnlyAsTheKindItWasGivenFor) {
    LiveTokens tokens;
    void* first = tokens.add({std::any(7), &countCancel});
    void* second = tokens.add({std::any(std::string("s")), &countCancel});
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(tokens.size(), 2u);

    std::any taken;
    EXPECT_EQ(tokens.take(first, typeid(std::string), taken), LiveTokens::kWrongKind);
    EXPECT_FALSE(taken.has_value());
    EXPECT_EQ(tokens.take(first, typeid(int), taken), LiveTokens::kTaken);
    EXPECT_EQ(std::any_cast<int>(taken), 7);
    EXPECT_EQ(tokens.take(first, typeid(int), taken), LiveTokens::kUnknown);
    EXPECT_EQ(tokens.take(nullptr, typeid(int), taken), LiveTokens::kUnknown);
    EXPECT_EQ(tokens.take(reinterpret_cast<void*>(0x5eed), typeid(int), taken), LiveTokens::kUnknown);
    // A token once answered is not handed out again, so a late second
    // answer cannot complete a newer call.
    void* third = tokens.add({std::any(8), &countCancel});
    EXPECT_NE(third, first);
    EXPECT_EQ(tokens.take(first, typeid(int), taken), LiveTokens::kUnknown);
    EXPECT_EQ(tokens.take(third, typeid(int), taken), LiveTokens::kTaken);

    // What remains can be taken out as a whole; its tokens are unknown then.
    g_Cancelled = 0;
    for (LiveTokens::Pending& pending : tokens.takeAll()) {
        pending.cancel(pending.call);
    }
    EXPECT_EQ(g_Cancelled, 1);
    EXPECT_EQ(tokens.size(), 0u);
    EXPECT_EQ(tokens.take(second, typeid(std::string), taken), LiveTokens::kUnknown);

    // A table made later never hands out a token of an earlier one: a late
    // answer for a table that is gone finds nothing in the new one.
    LiveTokens later;
    for (int i = 0; i < 4; ++i) {
        void* fresh = later.add({std::any(i), &countCancel});
        EXPECT_NE(fresh, first);
        EXPECT_NE(fresh, second);
        EXPECT_NE(fresh, third);
    }
    EXPECT_EQ(later.take(second, typeid(std::string), taken), LiveTokens::kUnknown);
}

