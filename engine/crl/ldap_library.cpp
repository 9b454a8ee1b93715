#include "engine/crl/ldap_library.h"

#include <dlfcn.h>

namespace engine {
namespace {

template <class F>
bool Take(void* handle, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(handle, name));
    return *out != nullptr;
}

}  // namespace

std::shared_ptr<const LdapLibrary> LdapLibrary::Load(const char* name) {
    // Kept mapped after the last close: the library registers exit handlers of its own.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
        return nullptr;
    auto library = std::make_shared<LdapLibrary>(Key{}, handle);
    return library->Resolve() ? library : nullptr;
}

LdapLibrary::LdapLibrary(Key, void* handle) : handle_(handle) {}

LdapLibrary::~LdapLibrary() {
    ::dlclose(handle_);
}

bool LdapLibrary::Resolve() {
    return Take(handle_, "ldap_initialize", &initialize) &&
           Take(handle_, "ldap_set_option", &set_option) &&
           Take(handle_, "ldap_get_option", &get_option) &&
           Take(handle_, "ldap_connect", &connect) &&
           Take(handle_, "ldap_search_ext_s", &search_ext_s) &&
           Take(handle_, "ldap_first_entry", &first_entry) &&
           Take(handle_, "ldap_get_values_len", &get_values_len) &&
           Take(handle_, "ldap_value_free_len", &value_free_len) &&
           Take(handle_, "ldap_msgfree", &msgfree) &&
           Take(handle_, "ldap_unbind_ext_s", &unbind_ext_s) &&
           Take(handle_, "ber_sockbuf_ctrl", &sockbuf_ctrl);
}

}  // namespace engine
