/*
 * Stresses the Configuration facade with three reader threads while one writer adds and removes
 * two external configurations 300 times. The main configuration stays untouched meanwhile, so its
 * value must be readable at each moment. Threads count surprises in an atomic, and the test checks
 * that count after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationImpl.h"

using namespace ze::base::config;

namespace {

// Readers on several threads while another thread adds and removes
// external configurations: every read sees one of the states that existed.
TEST(ConfigurationThreads, ReadersWhileExternalsComeAndGo) {
    Configuration::clear();
    Configuration::loadString("[main]\nbase=1\n");
    auto first = createConfiguration();
    first->loadString("[X]\nk=1\n[Y]\nk=1\n");
    auto second = createConfiguration();
    second->loadString("[X]\nk=2\n[Z]\nk=2\n");

    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                // Possible answers: -1 with no external, 1 while first is present, as the earlier
                // one wins, and 2 once first is gone but second remains.
                const int k = Configuration::getSection("x").getInt("k", -1);
                if (k != -1 && k != 1 && k != 2) {
                    ++unexpected;
                }
                if (Configuration::getSection("main").getInt("base", 0) != 1) {
                    ++unexpected;
                }
                for (const auto& entry : Configuration::getSections()) {
                    // The default 1 lets sections without k pass; no configuration holds a k of 0.
                    if (entry.second.getInt("k", 1) == 0) {
                        ++unexpected;
                    }
                }
                Configuration::hasSection("Z");
                const auto merged = Configuration::getMerged();
                if (!merged->hasSection("main")) {
                    ++unexpected;
                }
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            if (!Configuration::addExternal(first) || !Configuration::addExternal(second)) {
                ++unexpected;
            }
            Configuration::removeExternal(first);
            Configuration::removeExternal(second);
        }
        // Set after the last removal; the readers loop until they see it, so they can be joined.
        done = true;
    });
    writer.join();
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(Configuration::getSection("X").getInt("k", -1), -1);
    Configuration::clear();
}

}  // namespace
