// Process identities, the descendant proof and the owned Core Audio process objects.

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <harness/ScopedMachine.h>

#include <capture/Failure.h>
#include <capture/ProcessIdentity.h>

namespace {

using namespace capture;

// A (42) is the parent of B (43), the parent of C (44), all of user 501.
const ProcessIdentity A{42, 1, 501, 100, 1, true};
// Start times rise from A to C (100, 101 and 102 seconds, each with 1 microsecond), so each child
// started after its parent. The fields are pid, parent pid, uid, start seconds, start microseconds
// and valid.
const ProcessIdentity B{43, 42, 501, 101, 1, true};
const ProcessIdentity C{44, 43, 501, 102, 1, true};

// Serves as a lookup over the three fixed processes. Any other pid, including A's parent pid 1,
// gives a default identity, which proofs treat as not valid.
ProcessIdentity fixed(std::int32_t pid) {
    switch (pid) {
    case 42: return A;
    case 43: return B;
    case 44: return C;
    default: return {};
    }
}

// Takes the identity by value, so each variant is a changed copy and A, B and C stay untouched.
ProcessIdentity with(ProcessIdentity identity, void (*change)(ProcessIdentity&)) {
    change(identity);
    return identity;
}

// One parameterised proof case. lookup is a factory rather than a lookup, so stateful lookups such
// as the call-counting ones start from zero in each run.
struct ProofCase {
    const char* name;
    ProcessIdentity candidate;
    ProcessIdentity ancestor;
    std::function<IdentityLookup()> lookup;  // a fresh lookup for each run
    bool proven;
};

IdentityLookup fixedLookup() { return fixed; }

// A lookup of A, B and C in which `pid` reads as `changed` from the third lookup on.
std::function<IdentityLookup()> changesDuringTheRecheck(std::int32_t pid, ProcessIdentity changed) {
    // The counter lives in each returned lookup, so every call of the factory restarts it. It
    // counts every lookup, whatever pid is asked.
    return [=] {
        return IdentityLookup([=, calls = 0](std::int32_t asked) mutable {
            return ++calls >= 3 && asked == pid ? changed : fixed(asked);
        });
    };
}

// The cases cover the rules provenDescendant keeps. The same user must run the whole chain, and no
// parent may start after its child. The ancestor must match by start time as well as by pid, and
// the chain must read the same when it is checked again.
std::vector<ProofCase> proofCases() {
    return {
        {"ItselfIsItsOwnDescendant", A, A, fixedLookup, true},
        {"Grandchild", C, A, fixedLookup, true},
        {"Child", B, A, fixedLookup, true},
        {"AncestorIsNotADescendant", A, C, fixedLookup, false},
        {"Unrelated", {99, 1, 501, 103, 0, true}, A, fixedLookup, false},
        {"OtherUser", {44, 43, 502, 102, 1, true}, A, fixedLookup, false},
        {"InvalidCandidate", {}, A, fixedLookup, false},
        {"InvalidAncestor", C, {}, fixedLookup, false},
        {"ReusedAncestorIdentifier", C, with(A, [](ProcessIdentity& a) { a.startMicroseconds = 2; }), fixedLookup, false},
        {"ParentNewerThanChild", C, A,
         [] {
             return IdentityLookup([](std::int32_t pid) {
                 // B now starts at 103 seconds, after C at 102, so the parent is newer than its
                 // child.
                 return pid == 43 ? with(B, [](ProcessIdentity& b) { b.startSeconds = 103; }) : fixed(pid);
             });
         },
         false},
        {"ParentNewerByAMicrosecond", with(C, [](ProcessIdentity& c) { c.startSeconds = 101; }), A,
         [] {
             return IdentityLookup([](std::int32_t pid) {
                 // C starts at 101 s and 1 µs while B starts at 101 s and 2 µs. Being newer by one
                 // microsecond is enough to fail the proof.
                 if (pid == 44) return with(C, [](ProcessIdentity& c) { c.startSeconds = 101; });
                 return pid == 43 ? with(B, [](ProcessIdentity& b) { b.startMicroseconds = 2; }) : fixed(pid);
             });
         },
         false},
        {"ParentStartedTheSameMoment", with(C, [](ProcessIdentity& c) { c.startSeconds = 101; }), A,
         [] {
             return IdentityLookup([](std::int32_t pid) {
                 // C and B both start at 101 s and 1 µs. An equal start is accepted, so the proof
                 // holds.
                 return pid == 44 ? with(C, [](ProcessIdentity& c) { c.startSeconds = 101; }) : fixed(pid);
             });
         },
         true},
        {"ParentOfAnotherUser", C, A,
         [] {
             return IdentityLookup([](std::int32_t pid) {
                 // B's uid 0 differs from the 501 of A and C, so a chain through another user's
                 // process is no proof.
                 return pid == 43 ? with(B, [](ProcessIdentity& b) { b.uid = 0; }) : fixed(pid);
             });
         },
         false},
        {"ParentGone", C, A,
         [] { return IdentityLookup([](std::int32_t pid) { return pid == 43 ? ProcessIdentity{} : fixed(pid); }); },
         false},
        // The walk from C to A makes two lookups; from the third on (the re-check of
        // the chain) one process reads differently.
        {"ReparentedDuringTheRecheck", C, A,
         changesDuringTheRecheck(43, with(B, [](ProcessIdentity& b) { b.ppid = 1; })), false},
        {"ChildReplacedDuringTheRecheck", C, A,
         changesDuringTheRecheck(44, with(C, [](ProcessIdentity& c) { c.startMicroseconds = 9; })), false},
        {"AncestorExitedDuringTheRecheck", C, A, changesDuringTheRecheck(42, ProcessIdentity{}), false},
        {"Cycle", C, A, [] { return IdentityLookup([](std::int32_t) { return C; }); }, false},
        {"ReachesTheFirstProcess", C, {7, 1, 501, 1, 0, true}, fixedLookup, false},
    };
}

// gtest prints a failing parameter with this, so only the case name appears.
void PrintTo(const ProofCase& c, std::ostream* out) { *out << c.name; }

class ProofTest : public testing::TestWithParam<ProofCase> {};

TEST_P(ProofTest, Proves) {
    const ProofCase& c = GetParam();
    EXPECT_EQ(provenDescendant(c.candidate, c.ancestor, c.lookup()), c.proven);
}

// Names each instance after its case. gtest accepts only letters, digits and underscores here, so
// case names carry no spaces.
INSTANTIATE_TEST_SUITE_P(Ancestry, ProofTest, testing::ValuesIn(proofCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain of 64 processes is walked to its end; one of 65 is too long to prove.
TEST(ProofBoundTest, ChainOfSixtyFourEntries) {
    // Start seconds equal the pid, so each child started after its parent. Pids outside 1000 to
    // 2000 are unknown.
    auto chainLookup = [](std::int32_t pid) {
        // pid 1000 is the root; pid 1000 + k is the child of 1000 + k - 1.
        if (pid < 1000 || pid > 2000) return ProcessIdentity{};
        return ProcessIdentity{pid, pid == 1000 ? 1 : pid - 1, 501, pid, 0, true};
    };
    const ProcessIdentity root = chainLookup(1000);
    // From 1063 down to the root 1000 is 1063 - 1000 + 1 = 64 entries, counting both ends; 1064
    // adds one more.
    EXPECT_TRUE(provenDescendant(chainLookup(1063), root, chainLookup));   // 64 entries
    EXPECT_FALSE(provenDescendant(chainLookup(1064), root, chainLookup));  // 65 entries
}

// Real processes: this test, a child and the child's child.
class RealProcesses : public testing::Test {
protected:
    // ready carries the grandchild's pid from the child back to the test. hold_ keeps child and
    // grandchild blocked in read until the test closes its write end, so both stay alive while
    // their identities are looked up.
    void SetUp() override {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold_), 0);
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold_[1]);
            // The child has already closed its copy of hold_[1], so the grandchild holds no write
            // end. Reading returns end of file as soon as the test closes the last one.
            const pid_t grandchild = ::fork();
            // _exit ends the forked copies without running the test process's exit handlers or
            // flushing its inherited buffers a second time.
            if (grandchild == 0) {
                char byte;
                (void)::read(hold_[0], &byte, 1);
                ::_exit(0);
            }
            const std::int32_t pid = grandchild;
            (void)::write(ready[1], &pid, sizeof pid);
            // The child waits for the release and then reaps the grandchild before exiting, so
            // once the test reaps the child, both are gone.
            char byte;
            (void)::read(hold_[0], &byte, 1);
            ::waitpid(grandchild, nullptr, 0);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        std::int32_t pid = 0;
        // Blocks until the child has forked and reported the grandchild's pid, so SetUp ends with
        // all three processes running.
        ASSERT_EQ(::read(ready[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
        ::close(ready[0]);
        grandchild_ = pid;
    }
    // Closing hold_[1] releases both processes. Fields already set to -1 by a test that did this
    // itself are skipped.
    void TearDown() override {
        if (hold_[1] >= 0) ::close(hold_[1]);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

    int hold_[2] = {-1, -1};
    pid_t child_ = -1;
    pid_t grandchild_ = -1;
};

TEST_F(RealProcesses, IdentitiesAreStableAndProved) {
    const ProcessIdentity self = lookupIdentity(::getpid());
    const ProcessIdentity child = lookupIdentity(child_);
    const ProcessIdentity grandchild = lookupIdentity(grandchild_);
    ASSERT_TRUE(self.valid && child.valid && grandchild.valid);
    EXPECT_EQ(child.ppid, ::getpid());
    EXPECT_EQ(grandchild.ppid, child_);
    EXPECT_EQ(self.uid, ::geteuid());
    // A second lookup of the same process matches the first, so identities stay stable while the
    // process lives.
    EXPECT_TRUE(sameProcess(lookupIdentity(::getpid()), self));
    EXPECT_TRUE(sameProcess(lookupIdentity(grandchild_), grandchild));

    EXPECT_TRUE(provenDescendant(grandchild, self, lookupIdentity));
    EXPECT_TRUE(provenDescendant(child, self, lookupIdentity));
    EXPECT_TRUE(provenDescendant(grandchild, child, lookupIdentity));
    // Proof runs only from a descendant up to its ancestor, never the reverse.
    EXPECT_FALSE(provenDescendant(self, child, lookupIdentity));
    EXPECT_FALSE(provenDescendant(child, grandchild, lookupIdentity));
    // An ancestor identity with another start time is a reused identifier.
    ProcessIdentity reused = self;
    // One second earlier than the real start: the pid is the same, so only the start time shows
    // this is not the same process.
    reused.startSeconds -= 1;
    EXPECT_FALSE(provenDescendant(grandchild, reused, lookupIdentity));
}

// The simulated HAL's process objects stand for real processes: those of this test's
// tree are owned by it, the first process's is not.
TEST_F(RealProcesses, OwnedObjectsOfTheSimulatedHal) {
    harness::ScopedMachine machine;
    // The simulated process list holds pid 1 and the three processes of this tree, not in sorted
    // order.
    machine.write("coreaudio", R"({"processes": [{"pid": 1}, {"pid": )" + std::to_string(grandchild_) +
                                   R"(}, {"pid": )" + std::to_string(::getpid()) + R"(}, {"pid": )" +
                                   std::to_string(child_) + "}]}");
    const AudioObjectProperties hal = AudioObjectProperties::hal();
    UInt32 size = 0;
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal,
                                          kAudioObjectPropertyElementMain};
    ASSERT_EQ(hal.getDataSize(kAudioObjectSystemObject, list, size), noErr);
    // The byte size divided by the entry size gives the number of objects.
    std::vector<AudioObjectID> objects(size / sizeof(AudioObjectID));
    ASSERT_EQ(hal.getData(kAudioObjectSystemObject, list, size, objects.data()), noErr);
    std::map<std::int32_t, AudioObjectID> objectOf;
    for (const AudioObjectID object : objects) {
        std::int32_t pid = 0;
        UInt32 pidSize = sizeof pid;
        const AudioObjectPropertyAddress pidAddress{kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal,
                                                    kAudioObjectPropertyElementMain};
        ASSERT_EQ(hal.getData(object, pidAddress, pidSize, &pid), noErr);
        // Maps each pid to its object so the expected lists can be built from the processes.
        objectOf[pid] = object;
    }
    // Four distinct pids show that every listed object answered with its own pid.
    ASSERT_EQ(objectOf.size(), 4u);

    // Sorted because ownedAudioProcesses returns object ids in ascending order, as the scripted
    // tests show.
    std::vector<AudioObjectID> tree{objectOf[::getpid()], objectOf[child_], objectOf[grandchild_]};
    std::sort(tree.begin(), tree.end());
    // Pid 1's object is left out because it is not a descendant of this test.
    EXPECT_EQ(ownedAudioProcesses(lookupIdentity(::getpid())), tree);
    std::vector<AudioObjectID> childTree{objectOf[child_], objectOf[grandchild_]};
    std::sort(childTree.begin(), childTree.end());
    EXPECT_EQ(ownedAudioProcesses(lookupIdentity(child_)), childTree);
    // An owner identity that is not valid yields no objects.
    EXPECT_TRUE(ownedAudioProcesses(ProcessIdentity{}).empty());
}

TEST_F(RealProcesses, ExitedProcessHasNoIdentity) {
    ::close(hold_[1]);
    // Cleared so TearDown does not close it again or wait for a reaped child.
    hold_[1] = -1;
    int status = 0;
    // The child reaps the grandchild before it exits, so once the child is reaped, the
    // grandchild's pid no longer names a live process.
    ASSERT_EQ(::waitpid(child_, &status, 0), child_);
    child_ = -1;
    EXPECT_FALSE(lookupIdentity(grandchild_).valid);
    // Pids 0 and -1 name no single process, so they give no valid identity.
    EXPECT_FALSE(lookupIdentity(0).valid);
    EXPECT_FALSE(lookupIdentity(-1).valid);
}

TEST(ZombieTest, ExitingProcessHasNoIdentity) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Not reaped yet: a zombie.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped, so it stays a zombie while it is
    // looked up; the waitpid after this reaps it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(lookupIdentity(child).valid);
    ::waitpid(child, nullptr, 0);
}

// A scripted HAL: the system object's process list and each object's pid.
struct ScriptedHal {
    // Scripts failures: sizeStatus for the size query and listStatus for the list read.
    OSStatus sizeStatus = noErr;
    OSStatus listStatus = noErr;
    std::optional<UInt32> reportedSize;  // a size other than the list's
    std::optional<UInt32> returnedSize;  // what the list read returns instead
    std::vector<AudioObjectID> objects;
    std::map<AudioObjectID, std::int32_t> pids;
    // pidsOnSecondRead replaces an object's pid from its second read on. pidReads and listReads
    // count calls so tests can check how often each read was made.
    std::map<AudioObjectID, std::int32_t> pidsOnSecondRead;
    std::map<AudioObjectID, int> pidReads;
    int listReads = 0;

    // Returns the size query and the data read as two callables capturing this, so the ScriptedHal
    // must outlive every use of the result.
    AudioObjectProperties properties() {
        return {
            [this](AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size) {
                EXPECT_EQ(object, kAudioObjectSystemObject);
                EXPECT_EQ(address.mSelector, kAudioHardwarePropertyProcessObjectList);
                EXPECT_EQ(address.mScope, kAudioObjectPropertyScopeGlobal);
                // Without reportedSize, the size is the list's own byte count at 4 bytes per
                // object.
                size = reportedSize.value_or(static_cast<UInt32>(objects.size() * sizeof(AudioObjectID)));
                return sizeStatus;
            },
            [this](AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32& size, void* data) {
                if (address.mSelector == kAudioHardwarePropertyProcessObjectList) {
                    ++listReads;
                    if (listStatus != noErr) return listStatus;
                    const UInt32 bytes = static_cast<UInt32>(objects.size() * sizeof(AudioObjectID));
                    // Copies no more than the caller's buffer holds, then reports returnedSize if
                    // it is set. This lets a test claim more or fewer bytes than were copied.
                    std::memcpy(data, objects.data(), std::min(bytes, size));
                    size = returnedSize.value_or(std::min(bytes, size));
                    return noErr;
                }
                EXPECT_EQ(address.mSelector, kAudioProcessPropertyPID);
                const int read = ++pidReads[object];
                // From an object's second read on, pidsOnSecondRead answers if it names the
                // object; otherwise pids answers.
                const auto& table = read > 1 && pidsOnSecondRead.count(object) ? pidsOnSecondRead : pids;
                const auto found = table.find(object);
                // A missing pid reads as a bad object, and a buffer too small for 4 bytes reads as
                // a bad size.
                if (found == table.end()) return kAudioHardwareBadObjectError;
                if (size < sizeof(std::int32_t)) return kAudioHardwareBadPropertySizeError;
                std::memcpy(data, &found->second, sizeof(std::int32_t));
                size = sizeof(std::int32_t);
                return noErr;
            },
        };
    }
};

// Returns the runtime_error message, or an empty string when run completes.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return {};
}

TEST(OwnedAudioProcessesTest, KeepsTheOwnersTreeSorted) {
    ScriptedHal hal;
    hal.objects = {90, 70, 71, 72, 73, 80};
    // Owned by A are 70 (pid 42, A itself), 72 (43, B), and 80 and 90 (both 44, C), so the result
    // is 70, 72, 80, 90. Object 71's pid 99 is unknown, and 73 has no pid. For B, A's object 70
    // drops out. Two objects with one pid are both kept.
    hal.pids = {{90, 44}, {70, 42}, {71, 99}, {72, 43}, {80, 44}};  // 73 has no pid
    EXPECT_EQ(ownedAudioProcesses(A, hal.properties(), fixed), (std::vector<AudioObjectID>{70, 72, 80, 90}));
    EXPECT_EQ(ownedAudioProcesses(B, hal.properties(), fixed), (std::vector<AudioObjectID>{72, 80, 90}));
    EXPECT_TRUE(ownedAudioProcesses(ProcessIdentity{}, hal.properties(), fixed).empty());
}

TEST(OwnedAudioProcessesTest, LeavesOutObjectsThatChangeOrCannotBeProved) {
    ScriptedHal hal;
    hal.objects = {1, 2, 3, 4};
    hal.pids = {{1, 44}, {2, 44}, {3, 44}, {4, 43}};
    hal.pidsOnSecondRead = {{2, 43}};  // the object now stands for another process
    IdentityLookup lookup = [&](std::int32_t pid) {
        // Object 3's process is replaced (same pid, a new start) once it was proved.
        if (pid == 44 && hal.pidReads[3] >= 2) return with(C, [](ProcessIdentity& c) { c.startSeconds = 200; });
        return fixed(pid);
    };
    // Object 2 drops out even though its new pid 43 is also A's descendant, so a changed pid alone
    // excludes it. Object 3 drops out through the replaced process, while objects 1 and 4 stay.
    EXPECT_EQ(ownedAudioProcesses(A, hal.properties(), lookup), (std::vector<AudioObjectID>{1, 4}));
}

TEST(OwnedAudioProcessesTest, ListFailures) {
    // 4,097 entries of 4 bytes exceed the 4,096 the code accepts, and a reported size of 6 is not
    // a whole number of 4-byte entries; both give this message.
    const std::string tooMany = "macOS returned too many computer audio processes. Recording was not started.";
    // Given when a read returns 12 bytes, or 5, for a list of 2 objects.
    const std::string changed = "Computer audio processes changed while preparing capture. Try recording again.";
    struct Case {
        const char* name;
        void (*script)(ScriptedHal&);
        std::string failure;
        // Shows whether the list read was tried: failures found from the size query alone stop
        // before it.
        int listReads;
    } cases[] = {
        {"SizeQueryFails", [](ScriptedHal& h) { h.sizeStatus = kAudioHardwareUnspecifiedError; },
         "macOS could not list computer audio processes (Core Audio 2003329396). Try recording again.", 0},
        {"PermissionDenied", [](ScriptedHal& h) { h.sizeStatus = kAudioDevicePermissionsError; },
         "Computer audio recording is not permitted (Core Audio 560492391). Operation: list computer audio "
         "processes. Check Tarnel's system audio recording access in System Settings > Privacy & Security > "
         "Screen & System Audio Recording, then try again.",
         0},
        {"MoreThan4096", [](ScriptedHal& h) { h.objects.assign(4097, 5); }, tooMany, 0},
        {"SizeNotAMultipleOfFour", [](ScriptedHal& h) { h.reportedSize = 6; }, tooMany, 0},
        {"ListReadFails", [](ScriptedHal& h) { h.listStatus = kAudioHardwareBadObjectError; },
         "macOS could not list computer audio processes (Core Audio 560947818). Try recording again.", 1},
        {"ReadReturnsMore", [](ScriptedHal& h) { h.objects = {1, 2}; h.returnedSize = 12; }, changed, 1},
        {"ReadReturnsAPartialEntry", [](ScriptedHal& h) { h.objects = {1, 2}; h.returnedSize = 5; }, changed, 1},
    };
    // A fresh ScriptedHal per case keeps counters and scripts from carrying over.
    for (const Case& c : cases) {
        ScriptedHal hal;
        c.script(hal);
        EXPECT_EQ(failureOf([&] { ownedAudioProcesses(A, hal.properties(), fixed); }), c.failure) << c.name;
        EXPECT_EQ(hal.listReads, c.listReads) << c.name;
    }
}

TEST(OwnedAudioProcessesTest, FullListAndShrinkingList) {
    ScriptedHal hal;
    // Exactly 4,096 entries are accepted, and repeated ids of the same object are each kept.
    hal.objects.assign(4096, 7);
    hal.pids = {{7, 42}};
    EXPECT_EQ(ownedAudioProcesses(A, hal.properties(), fixed).size(), 4096u);

    ScriptedHal shrinking;
    shrinking.objects = {7, 8};
    shrinking.pids = {{7, 42}, {8, 43}};
    // The read reports 4 bytes, one entry, after the size query reported 8. The shorter list is
    // accepted, and only object 7 is kept.
    shrinking.returnedSize = 4;  // an object went away between the two reads
    EXPECT_EQ(ownedAudioProcesses(A, shrinking.properties(), fixed), (std::vector<AudioObjectID>{7}));
}

}  // namespace
