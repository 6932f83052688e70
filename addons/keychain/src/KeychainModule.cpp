// The tarnel-keychain add-on: `migrate` and `migrateDevelopment`, each one whole
// migration of the safe-storage item, answered with {status, reason}.

#include <keychain/Migration.h>

#include <node_api.h>

#include <stdexcept>
#include <string>

namespace tarnel_keychain {

namespace {

// A failing Node-API call while a call builds its answer; its text never reaches
// JavaScript.
class NodeApiFailure : public std::runtime_error {
public:
    NodeApiFailure() : std::runtime_error("Node-API operation failed.") {}
};

// Any failure after the arguments were accepted: the keychain stays as the migration
// left it, only the answer is lost.
napi_value failResult(napi_env env) {
    napi_throw_error(env, nullptr, "Keychain migration could not return its result.");
    return nullptr;
}

void check(napi_status status) {
    if (status != napi_ok) throw NodeApiFailure();
}

void Text(napi_env env, napi_value object, const char* name, const std::string& text) {
    napi_value value;
    check(napi_create_string_utf8(env, text.data(), text.size(), &value));
    check(napi_set_named_property(env, object, name, value));
}

napi_value MigrateProfile(napi_env env, napi_callback_info info, const Profile& profile) {
    try {
        size_t count = 1;
        napi_value argument;
        check(napi_get_cb_info(env, info, &count, &argument, nullptr, nullptr));
        // An explicit undefined is an argument too.
        if (count != 0) {
            napi_throw_type_error(env, nullptr, "Keychain migration accepts no arguments.");
            return nullptr;
        }
        SystemKeychain keychain;
        Report report = Migrate(keychain, profile);
        napi_value result;
        check(napi_create_object(env, &result));
        Text(env, result, "status", report.status);
        if (!report.reason.empty()) Text(env, result, "reason", report.reason);
        return result;
    } catch (...) {
        return failResult(env);
    }
}

// Each export builds its profile and runs the shared body with it.
template <Profile (*build)()>
napi_value MigrateWith(napi_env env, napi_callback_info info) {
    try {
        return MigrateProfile(env, info, build());
    } catch (...) {
        return failResult(env);
    }
}

napi_value MigrateProduction(napi_env env, napi_callback_info info) {
    return MigrateWith<ProductionProfile>(env, info);
}

napi_value MigrateDevelopment(napi_env env, napi_callback_info info) {
    return MigrateWith<DevelopmentProfile>(env, info);
}

napi_value Register(napi_env env, napi_value exports) {
    struct Export {
        const char* name;
        napi_callback call;
    };
    const Export functions[] = {{"migrate", MigrateProduction}, {"migrateDevelopment", MigrateDevelopment}};
    for (const Export& function : functions) {
        napi_value value;
        if (napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.call, nullptr, &value) != napi_ok ||
            napi_set_named_property(env, exports, function.name, value) != napi_ok) {
            napi_throw_error(env, nullptr, "Keychain migration could not initialize.");
            return nullptr;
        }
    }
    return exports;
}

}  // namespace

}  // namespace tarnel_keychain

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return NAPI_VERSION; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return tarnel_keychain::Register(env, exports);
}
}
