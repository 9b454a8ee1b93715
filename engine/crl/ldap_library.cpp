/*
 * Loads the LDAP client library by name and binds each function the fetcher calls. Load returns
 * nullptr unless the library opens and every listed symbol resolves, so callers never see a partly
 * bound table.
 */
#include "engine/crl/ldap_library.h"

#include <string>
#include <utility>

namespace engine {
namespace {

// Stores the symbol under the member's own function pointer type and reports whether it was found.
template <class F>
bool Bind(const platform::SharedLibrary& library, const char* name, F* out) {
    *out = library.Take<F>(name);
    return *out != nullptr;
}

}  // namespace

std::shared_ptr<const LdapLibrary> LdapLibrary::Load(const char* name) {
    std::string why;
    // Kept mapped after the last close: the library registers exit handlers of its own.
    auto library = platform::SharedLibrary::Open(name, /*keep_mapped=*/true, &why);
    if (!library)
        return nullptr;
    auto loaded = std::make_shared<LdapLibrary>(Key{}, std::move(*library));
    return loaded->Resolve() ? loaded : nullptr;
}

LdapLibrary::LdapLibrary(Key, platform::SharedLibrary library) : library_(std::move(library)) {}

bool LdapLibrary::Resolve() {
    // The chain stops at the first missing symbol, which makes Load discard the whole library.
    return Bind(library_, "ldap_initialize", &initialize) &&
           Bind(library_, "ldap_set_option", &set_option) &&
           Bind(library_, "ldap_get_option", &get_option) &&
           Bind(library_, "ldap_connect", &connect) &&
           Bind(library_, "ldap_search_ext_s", &search_ext_s) &&
           Bind(library_, "ldap_first_entry", &first_entry) &&
           Bind(library_, "ldap_get_values_len", &get_values_len) &&
           Bind(library_, "ldap_value_free_len", &value_free_len) &&
           Bind(library_, "ldap_msgfree", &msgfree) &&
           Bind(library_, "ldap_unbind_ext_s", &unbind_ext_s) &&
           Bind(library_, "ber_sockbuf_ctrl", &sockbuf_ctrl);
}

}  // namespace engine
