#pragma once

#include <lber.h>
#include <ldap.h>

#include <memory>

#include "platform/shared_library.h"

namespace engine {

// OpenLDAP's client library, loaded at run time with the functions the CRL download takes by
// name. The program neither links it nor needs it installed: without it, ldap downloads fail.
class LdapLibrary {
    struct Key {};

  public:
    static constexpr const char* kDefaultName = "libldap-2.5.so.0";
    // nullptr when the library or any of the functions is missing.
    static std::shared_ptr<const LdapLibrary> Load(const char* name = kDefaultName);

    LdapLibrary(Key, platform::SharedLibrary library);
    LdapLibrary(const LdapLibrary&) = delete;
    LdapLibrary& operator=(const LdapLibrary&) = delete;

    decltype(&::ldap_initialize) initialize = nullptr;
    decltype(&::ldap_set_option) set_option = nullptr;
    decltype(&::ldap_get_option) get_option = nullptr;
    decltype(&::ldap_connect) connect = nullptr;
    decltype(&::ldap_search_ext_s) search_ext_s = nullptr;
    decltype(&::ldap_first_entry) first_entry = nullptr;
    decltype(&::ldap_get_values_len) get_values_len = nullptr;
    decltype(&::ldap_value_free_len) value_free_len = nullptr;
    decltype(&::ldap_msgfree) msgfree = nullptr;
    decltype(&::ldap_unbind_ext_s) unbind_ext_s = nullptr;
    decltype(&::ber_sockbuf_ctrl) sockbuf_ctrl = nullptr;

  private:
    bool Resolve();
    platform::SharedLibrary library_;
};

}  // namespace engine
