// The ancestry proof over fixed process tables: A (42) is the parent of B (43),
// the parent of C (44), all of user 501.

#include "SelfTestFixtures.h"

namespace capture {

namespace selftestdetail {

namespace {

const ProcessIdentity processA{42, 1, 501, 100, 1, true};
const ProcessIdentity processB{43, 42, 501, 101, 1, true};
const ProcessIdentity processC{44, 43, 501, 102, 1, true};

ProcessIdentity lookupABC(std::int32_t pid) {
    switch (pid) {
    case 42:
        return processA;
    case 43:
        return processB;
    case 44:
        return processC;
    default:
        return {};
    }
}

}  // namespace

void descendantIsolationFixture(const SelfTestHooks& hooks) {
    constexpr std::string_view sentence = "Exact selected process/descendant isolation fixture failed.";
    check(hooks.provenDescendant(processA, processA, lookupABC), sentence);
    check(hooks.provenDescendant(processC, processA, lookupABC), sentence);
    const ProcessIdentity unrelated{99, 1, 501, 103, 1, true};
    check(!hooks.provenDescendant(unrelated, processA, lookupABC), sentence);
    const ProcessIdentity otherUser{44, 43, 502, 102, 1, true};
    check(!hooks.provenDescendant(otherUser, processA, lookupABC), sentence);
}

void pidReuseFixture(const SelfTestHooks& hooks) {
    ProcessIdentity reused = processA;
    reused.startMicroseconds += 1;
    check(!hooks.provenDescendant(processC, reused, lookupABC), "PID reuse isolation fixture failed.");
}

void newerAncestorFixture(const SelfTestHooks& hooks) {
    const IdentityLookup newerParent = [](std::int32_t pid) {
        ProcessIdentity identity = lookupABC(pid);
        if (pid == 43) identity.startSeconds = 103;  // after its child C
        return identity;
    };
    check(!hooks.provenDescendant(processC, processA, newerParent), "Newer ancestor PID reuse fixture failed.");
}

void racedReparentingFixture(const SelfTestHooks& hooks) {
    // From the lookup's third answer on, B has been reparented to the first process:
    // the walk saw the old tree, the re-check sees the new one.
    const IdentityLookup reparenting = [lookups = 0](std::int32_t pid) mutable {
        ProcessIdentity identity = lookupABC(pid);
        if (++lookups >= 3 && pid == 43) identity.ppid = 1;
        return identity;
    };
    check(!hooks.provenDescendant(processC, processA, reparenting), "Raced process reparenting fixture failed.");
}

void cyclicAncestryFixture(const SelfTestHooks& hooks) {
    const IdentityLookup cycle = [](std::int32_t) { return processC; };
    check(!hooks.provenDescendant(processC, processA, cycle), "Cyclic ancestry bound fixture failed.");
}

}  // namespace selftestdetail

}  // namespace capture
