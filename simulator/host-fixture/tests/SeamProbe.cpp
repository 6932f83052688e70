// A minimal add-on for the add-on seam's test: it reports what its AppKit shows, the
// application's windows (their content views' addresses) and the workspace's reduce-
// transparency setting, so a test can tell which application and machine it sees.
// Like a real add-on, it reaches AppKit only through a static library of its own.

#include <cstring>

#include <node_api.h>

#include "SeamProbeApplication.h"

namespace {

// contentViews() → a Buffer holding each window's content view address, in NSApp's order.
napi_value contentViews(napi_env env, napi_callback_info) {
    const auto windows = seamprobe::applicationWindows();
    napi_value list;
    if (napi_create_array_with_length(env, windows.size(), &list) != napi_ok) return nullptr;
    for (std::size_t index = 0; index < windows.size(); ++index) {
        const NSView* view = windows[index]->contentView().get();
        void* data = nullptr;
        napi_value buffer;
        if (napi_create_buffer(env, sizeof view, &data, &buffer) != napi_ok) return nullptr;
        std::memcpy(data, &view, sizeof view);
        if (napi_set_element(env, list, static_cast<uint32_t>(index), buffer) != napi_ok) return nullptr;
    }
    return list;
}

// reduceTransparency() → the workspace's setting, as this module's machine has it.
napi_value reduceTransparency(napi_env env, napi_callback_info) {
    napi_value result;
    try {
        napi_get_boolean(env, seamprobe::reduceTransparency(), &result);
    } catch (const std::exception& failure) {
        napi_throw_error(env, nullptr, failure.what());
        return nullptr;
    }
    return result;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    const napi_property_descriptor properties[] = {
        {"contentViews", nullptr, contentViews, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"reduceTransparency", nullptr, reduceTransparency, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    if (napi_define_properties(env, exports, 2, properties) != napi_ok) return nullptr;
    return exports;
}
