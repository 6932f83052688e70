/*
 * Tests the environment-driven machine: each test owns a fresh ScopedMachine directory, writes
 * files into it, calls readState, writeState, appendLog or machine(), and checks the results, the
 * error messages and what the directory holds afterwards. errorOf turns an expected
 * std::runtime_error into its message so HasSubstr can check that it names the file or key.
 * filesInRoot lists the directory, so a stray temporary or an unexpected write shows up. Two tests
 * run threads against the same files to check that replacement and appending hold up under
 * concurrency.
 */
#include <simulator/SimulatedMac.h>

#include "DefaultMachine.h"

#include <harness/ScopedMachine.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::JsonArray;
using foundation::JsonObject;
using foundation::JsonValue;
using testing::HasSubstr;

// Points this test process at a fresh temporary machine, as a twin would be.
class SimulatedMacTest : public testing::Test {
protected:
    // Sorted, so ElementsAre does not depend on directory order; a dot-named temporary left behind
    // would appear here too.
    std::vector<std::string> filesInRoot() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(machine.root())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Returns '' and records a failure when nothing is thrown; std::invalid_argument is not a
    // runtime_error and passes through uncaught.
    template <typename Call>
    std::string errorOf(Call call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "no std::runtime_error";
        return {};
    }

    harness::ScopedMachine machine;
};

// Both unset and empty mean the built-in machine even while files exist in the scoped directory.
TEST_F(SimulatedMacTest, UnsetOrEmptyRootIsTheBuiltInMachine) {
    machine.write("eventkit", R"({"calendars":[]})");
    machine.write("machine", R"({"osVersion":"14.2"})");
    // The cast gives the list one element type, const char*, for both nullptr and "".
    for (const char* root : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(root == nullptr ? "unset" : "empty");
        if (root == nullptr) {
            ::unsetenv("SIMULATED_MACOS_ROOT");
        } else {
            ::setenv("SIMULATED_MACOS_ROOT", root, 1);
        }
        EXPECT_FALSE(simulator::machineRoot());
        EXPECT_FALSE(simulator::readState("eventkit"));
        expectDefaultMachine(simulator::machine());
        simulator::writeState("keychain", JsonObject{{"items", JsonArray{}}});
        simulator::appendLog("keychain", JsonObject{{"query", "all"}});
    }
    // Only the two files written before the loop remain, so writeState and appendLog created
    // nothing in either case.
    EXPECT_THAT(filesInRoot(), testing::ElementsAre("eventkit.json", "machine.json"));
}

// Each read sees the file as it is now: written, rewritten, then removed.
TEST_F(SimulatedMacTest, ReadsTheFileAtEachCall) {
    EXPECT_EQ(simulator::machineRoot(), machine.root());
    EXPECT_FALSE(simulator::readState("eventkit")) << "a missing file means the framework's defaults";

    machine.write("eventkit", R"({"access":"authorized"})");
    EXPECT_EQ(simulator::readState("eventkit"), JsonValue(JsonObject{{"access", "authorized"}}));
    machine.write("eventkit", R"({"access":"denied"})");
    EXPECT_EQ(simulator::readState("eventkit"), JsonValue(JsonObject{{"access", "denied"}}));
    machine.remove("eventkit");
    EXPECT_FALSE(simulator::readState("eventkit"));
}

TEST_F(SimulatedMacTest, InvalidFilesThrowNamingTheFile) {
    const std::string path = (machine.root() / "coreaudio.json").string();
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text makes readState throw; the check is only that the message holds the file's path.
    const Case cases[] = {
        {"truncated", R"({"devices":[)"},
        {"trailing comma", R"({"devices":[1,]})"},
        {"trailing garbage", R"({"devices":[]} x)"},
        {"top-level scalar", R"("devices")"},
        {"invalid UTF-8", "{\"name\":\"\xff\"}"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.write("coreaudio", c.text);
        EXPECT_THAT(errorOf([] { simulator::readState("coreaudio"); }), HasSubstr(path));
    }

    // A file that cannot be read at all.
    machine.remove("coreaudio");
    // A directory where the file should be opens but cannot be read, which reaches readFile's read
    // error.
    std::filesystem::create_directory(path);
    EXPECT_THAT(errorOf([] { simulator::readState("coreaudio"); }), HasSubstr(path));
}

TEST_F(SimulatedMacTest, NamesMustStayInsideTheMachine) {
    // '../eventkit' and 'a/b' are refused for their slash, '', '.' and '..' by name.
    for (const char* name : {"", ".", "..", "../eventkit", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(simulator::readState(name), std::invalid_argument);
        EXPECT_THROW(simulator::writeState(name, JsonObject{}), std::invalid_argument);
        EXPECT_THROW(simulator::appendLog(name, JsonObject{}), std::invalid_argument);
    }
}

TEST_F(SimulatedMacTest, WriteStateReplacesTheFileAndLeavesNoTemporary) {
    machine.write("speech", R"({"installed":[]})");
    // A slash inside a value is fine; only names are restricted.
    const JsonValue state = JsonObject{{"installed", JsonArray{"en-US", "de-DE"}}, {"path", "a/b"}};
    simulator::writeState("speech", state);
    EXPECT_EQ(foundation::parseJson(*machine.read("speech")), state);
    EXPECT_EQ(simulator::readState("speech"), state);

    simulator::writeState("security", JsonObject{{"items", JsonArray{}}});
    // Only the two target files exist, so neither write left its .json.XXXXXX temporary behind.
    EXPECT_THAT(filesInRoot(), testing::ElementsAre("security.json", "speech.json"));
}

TEST_F(SimulatedMacTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    machine.write("speech", R"({"installed":["en-US"]})");
    // The string is not valid UTF-8, so serialisation throws before writeState creates any file.
    const JsonValue unserialisable = JsonObject{{"installed", JsonArray{std::string("\xc3")}}};
    EXPECT_THAT(errorOf([&] { simulator::writeState("speech", unserialisable); }),
                HasSubstr((machine.root() / "speech.json").string()));
    EXPECT_EQ(machine.read("speech"), R"({"installed":["en-US"]})");
    EXPECT_THAT(filesInRoot(), testing::ElementsAre("speech.json"));

    // A root that does not exist: the error names the file.
    ::setenv("SIMULATED_MACOS_ROOT", (machine.root() / "absent").c_str(), 1);
    EXPECT_THAT(errorOf([] { simulator::writeState("speech", JsonObject{}); }),
                HasSubstr((machine.root() / "absent" / "speech.json").string()));
}

// A reader that runs while the state is rewritten sees one whole version or the
// other, never a torn or empty file.
TEST_F(SimulatedMacTest, ConcurrentReaderNeverSeesAPartialFile) {
    // 2000 items make each file large enough that a torn read would show as a wrong item count.
    auto version = [](int n) {
        JsonArray items;
        for (int i = 0; i < 2000; ++i) items.emplace_back(n);
        return JsonValue(JsonObject{{"version", n}, {"items", std::move(items)}});
    };
    simulator::writeState("security", version(0));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<bool> failed{false};
    // The main thread reads this only after join, which orders it after the reader's write.
    std::string failure;  // read only after the reader has ended
    std::thread reader([&] {
        while (!done.load()) {
            try {
                auto state = simulator::readState("security");
                // A missing file would mean a gap between the old file and the new one.
                if (!state) throw std::runtime_error("file missing during replacement");
                const auto& items = state->find("items")->asArray();
                if (items.size() != 2000) throw std::runtime_error("torn file");
                reads.fetch_add(1);
            } catch (const std::exception& error) {
                failure = error.what();
                failed = true;
                return;
            }
        }
    });
    // At least 100 replacements, and on until the reader has overlapped a good number of them.
    int last = 0;
    // Writes versions 1 to 100, then continues while the reader has fewer than 50 good reads, up
    // to version 5000, and stops as soon as the reader fails.
    for (int n = 1; !failed.load() && (n <= 100 || (reads.load() < 50 && n <= 5000)); ++n) {
        simulator::writeState("security", version(n));
        last = n;
    }
    done = true;
    reader.join();
    EXPECT_EQ(failure, "");
    EXPECT_GE(reads.load(), 50);
    // The last version written is the one that stays.
    EXPECT_EQ(simulator::readState("security")->find("version")->asInteger(), last);
}

TEST_F(SimulatedMacTest, AppendLogWritesOneCompactLinePerEntry) {
    simulator::appendLog("foundationmodels", JsonObject{{"prompt", "Say \"hi\"\nnow"}, {"maximumResponseTokens", 640}});
    simulator::appendLog("foundationmodels", JsonObject{{"prompt", "second"}, {"url", "a/b"}});
    // Each entry is one compact line: quotes and the newline are escaped, '/' becomes '\/', and
    // keys keep insertion order.
    EXPECT_THAT(machine.log("foundationmodels"),
                testing::ElementsAre(R"({"prompt":"Say \"hi\"\nnow","maximumResponseTokens":640})",
                                     R"({"prompt":"second","url":"a\/b"})"));
}

// Eight threads append 3000-byte entries to one log at once.
TEST_F(SimulatedMacTest, ConcurrentAppendsDoNotInterleave) {
    constexpr int writers = 8;
    constexpr int entries = 200;
    const std::string padding(3000, 'x');  // well past the size of one pipe-atomic write
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([&, writer] {
            for (int entry = 0; entry < entries; ++entry) {
                simulator::appendLog("security",
                                     JsonObject{{"writer", writer}, {"entry", entry}, {"padding", padding}});
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // next[writer] is the entry that writer's following line must carry, so each writer's lines
    // appear in order and every line parses whole.
    std::vector<int> next(writers, 0);
    auto lines = machine.log("security");
    // 8 writers times 200 entries gives 1600 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * entries));
    for (const auto& line : lines) {
        JsonValue entry = foundation::parseJson(line);
        auto writer = entry.find("writer")->asInteger();
        EXPECT_EQ(entry.find("entry")->asInteger(), next[writer]++);
        EXPECT_EQ(entry.find("padding")->asString(), padding);
    }
}

TEST_F(SimulatedMacTest, MachineDefaultsAndOverrides) {
    expectDefaultMachine(simulator::machine());
    // An empty object keeps every default.
    machine.write("machine", "{}");
    expectDefaultMachine(simulator::machine());

    struct Case {
        const char* json;
        int major, minor, patch;
        const char* build;
        const char* architecture;
        double timeScale;
    };
    // Absent parts take defaults: '14.2' gives patch 0, and 'osBuild':null keeps '25A354'.
    const Case cases[] = {
        {R"({"osVersion":"14.2"})", 14, 2, 0, "25A354", "arm64", 1.0},
        {R"({"osVersion":"25.6.1","osBuild":"24G90"})", 25, 6, 1, "24G90", "arm64", 1.0},
        {R"({"osVersion":"27.0","osBuild":"27A5316i","architecture":"x86_64"})", 27, 0, 0, "27A5316i", "x86_64", 1.0},
        {R"({"timeScale":1000})", 26, 0, 0, "25A354", "arm64", 1000.0},
        {R"({"timeScale":0.25,"osBuild":null})", 26, 0, 0, "25A354", "arm64", 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        machine.write("machine", c.json);
        simulator::Machine read = simulator::machine();
        EXPECT_EQ(read.osMajor, c.major);
        EXPECT_EQ(read.osMinor, c.minor);
        EXPECT_EQ(read.osPatch, c.patch);
        EXPECT_EQ(read.osBuild, c.build);
        EXPECT_EQ(read.architecture, c.architecture);
        EXPECT_EQ(read.timeScale, c.timeScale);
    }
}

// Every bad value throws a message naming machine.json and the key, e.g. '0.9' for its major 0 and
// '26.99999' for its five-digit minor.
TEST_F(SimulatedMacTest, MachineRejectsBadValuesNamingTheKey) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Each case fails on one key: a type error comes from StateObject, a range error from
    // machine()'s own checks, a misspelt key from allowOnlyKeys.
    const Case cases[] = {
        {R"({"osVersion":26})", "machine.json: key 'osVersion' must be a string"},
        {R"({"osVersion":"26"})", "machine.json: key 'osVersion' must be"},
        {R"({"osVersion":"26."})", "machine.json: key 'osVersion' must be"},
        {R"({"osVersion":"26.1.2.3"})", "machine.json: key 'osVersion' must be"},
        {R"({"osVersion":"26.x"})", "machine.json: key 'osVersion' must be"},
        {R"({"osVersion":"+26.0"})", "machine.json: key 'osVersion' must be"},
        {R"({"osVersion":"0.9"})", "machine.json: key 'osVersion' must be"},
        {R"({"osVersion":"26.99999"})", "machine.json: key 'osVersion' must be"},
        {R"({"osBuild":""})", "machine.json: key 'osBuild' must be"},
        {R"({"osBuild":"25 A"})", "machine.json: key 'osBuild' must be"},
        {R"({"architecture":"ppc"})", "machine.json: key 'architecture' must be"},
        {R"({"architecture":true})", "machine.json: key 'architecture' must be a string"},
        {R"({"timeScale":0})", "machine.json: key 'timeScale' must be"},
        {R"({"timeScale":-2})", "machine.json: key 'timeScale' must be"},
        {R"({"timeScale":"fast"})", "machine.json: key 'timeScale' must be a number"},
        {R"({"timescale":2})", "machine.json: unknown key 'timescale'"},
        {R"([])", "machine.json: must hold a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        machine.write("machine", c.json);
        // HasSubstr lets the range messages be checked only up to 'must be'.
        EXPECT_THAT(errorOf([] { simulator::machine(); }), HasSubstr(c.message));
    }
}

}  // namespace
