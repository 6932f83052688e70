#pragma once
// Node-API plumbing shared by the calls and their result object.

#include <stdexcept>

#include <node_api.h>

#include <appkit/NSWindow.h>
#include <window-appearance/GlassState.h>

namespace windowappearance {

// A Node-API call failed: the call answers with the Error "Node-API operation failed.".
class NodeApiFailure : public std::runtime_error {
public:
    NodeApiFailure() : std::runtime_error("Node-API operation failed.") {}
};

inline void check(napi_status status) {
    if (status != napi_ok) throw NodeApiFailure();
}

// The result object of a call (its 26 keys in their order). Throws NodeApiFailure.
napi_value Diagnostics(napi_env env, const OVGlassState& state, const NSWindow& window, const char* reason);

}  // namespace windowappearance
