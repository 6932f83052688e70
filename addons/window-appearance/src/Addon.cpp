// ovrelle-window-appearance: the Node-API entry points.

#include <node_api.h>

#include <window-appearance/Module.h>

// Node reads this to learn which Node-API version the add-on was built against.
extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }

// Node's load entry point: returns `exports` with attach, inspect and detach defined, or nullptr
// with a pending Error.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return windowappearance::Register(env, exports);
}
