#pragma once
// The add-on's registration: the three exports attach, inspect and detach over one
// OVGlassState per JavaScript environment.

#include <node_api.h>

namespace windowappearance {

// napi_register_module_v1's work: the exports object, or nullptr with a pending Error.
napi_value Register(napi_env env, napi_value exports);

}  // namespace windowappearance
