/*
 * Shared fixture and helpers for the settings tests. SettingsTest gives each test its own
 * temporary root: MakeCert builds a self-signed test CA under it and returns the certificate's DER
 * bytes, and FileLocation prepares a path under it. Identity builds a CertIdentity from its parts,
 * and AsString turns a blob into bytes. FillEverything and ExpectSameValues pair up so that a test
 * can fill one Settings, carry it through a save, load or copy, and then compare the result field
 * by field.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/settings/settings.h"
#include "tests/support/temp_root.h"
#include "tests/support/test_pki.h"

namespace settings_test {

// A private root with a few real certificates.
class SettingsTest : public testing::Test {
  protected:
    // A self-signed certificate's DER bytes, made by the openssl command.
    settings::CertBlob MakeCert(const std::string& name) {
        // Each name gets its own folder under root_/pki, so certificates with different names
        // never share files. The subject is "/CN=" followed by the name; for example, "va1" gives
        // "/CN=va1".
        auto ca = stwtest::TestCa::CreateRoot(root_ / "pki" / name, "/CN=" + name);
        // The DER file is read as raw bytes into a string, then copied byte for byte into the
        // blob.
        std::string der = stwtest::ReadFileBytes(ca.self().der);
        return settings::CertBlob(der.begin(), der.end());
    }
    // Creates only the missing parent folders of root_/relative, not the file itself. It returns
    // the full path as UTF-16, the string form that settings locations take.
    std::u16string FileLocation(const std::string& relative) {
        std::filesystem::create_directories((root_ / relative).parent_path());
        return std::u16string((root_ / relative).u16string());
    }

    // Owns the temporary folder; MakeCert and FileLocation both place everything under it.
    stwtest::TempRoot root_;
};

// The parameters come as issuer, key, serial, but CertIdentity is built as store, display, key,
// issuer, serial. Callers give only the three identifying parts in issuer-first order and get
// store "CA" and display "Name" by default.
inline CertIdentity Identity(std::u16string issuer, std::u16string key, std::u16string serial,
                             std::u16string store = u"CA", std::u16string display = u"Name") {
    return CertIdentity{std::move(store), std::move(display), std::move(key), std::move(issuer),
                        std::move(serial)};
}

// Copies the blob byte for byte into a std::string, for example to compare it with a file's
// contents read by ReadFileBytes.
inline std::string AsString(const settings::CertBlob& blob) {
    return std::string(blob.begin(), blob.end());
}

// Every value, list and certificate of two objects is the same.
inline void ExpectSameValues(const settings::SettingsValues& a, const settings::SettingsValues& b) {
    EXPECT_EQ(a.UpdateVersion, b.UpdateVersion);
    EXPECT_EQ(a.UseUserHomeForLogging, b.UseUserHomeForLogging);
    EXPECT_EQ(a.EnableAgent, b.EnableAgent);
    EXPECT_EQ(a.DefaultResponderURL, b.DefaultResponderURL);
    EXPECT_EQ(a.EnableDefaultResponder, b.EnableDefaultResponder);
    EXPECT_EQ(a.EnableAIA, b.EnableAIA);
    EXPECT_EQ(a.UntrustedBehavior, b.UntrustedBehavior);
    EXPECT_EQ(a.EnableNotifyGood, b.EnableNotifyGood);
    EXPECT_EQ(a.EnableNotifyRevoked, b.EnableNotifyRevoked);
    EXPECT_EQ(a.EnableNotifyUnknown, b.EnableNotifyUnknown);
    EXPECT_EQ(a.EnableNotifyError, b.EnableNotifyError);
    EXPECT_EQ(a.EnableRequestSigning, b.EnableRequestSigning);
    EXPECT_EQ(a.LoggingDebug, b.LoggingDebug);
    EXPECT_EQ(a.LoggingError, b.LoggingError);
    EXPECT_EQ(a.LoggingUnknown, b.LoggingUnknown);
    EXPECT_EQ(a.LoggingRevoked, b.LoggingRevoked);
    EXPECT_EQ(a.LoggingGood, b.LoggingGood);
    EXPECT_EQ(a.LoggingFullBody, b.LoggingFullBody);
    EXPECT_EQ(a.MaxCacheLife, b.MaxCacheLife);
    EXPECT_EQ(a.MaxResponderSkew, b.MaxResponderSkew);
    EXPECT_EQ(a.EnableNonce, b.EnableNonce);
    EXPECT_EQ(a.LoggingDir, b.LoggingDir);
    EXPECT_EQ(a.UseProxy, b.UseProxy);
    EXPECT_EQ(a.ProxyHost, b.ProxyHost);
    EXPECT_EQ(a.ProxyPort, b.ProxyPort);
    EXPECT_EQ(a.ProxyName, b.ProxyName);
    EXPECT_EQ(a.ProxyPassword, b.ProxyPassword);
    EXPECT_EQ(a.EnableCache, b.EnableCache);
    EXPECT_EQ(a.MaxLogSize, b.MaxLogSize);
    EXPECT_EQ(a.TreatUnknownAsError, b.TreatUnknownAsError);
    EXPECT_EQ(a.EnablePackedCRL, b.EnablePackedCRL);
    EXPECT_EQ(a.AlertSpeed, b.AlertSpeed);
    EXPECT_EQ(a.AlertDuration, b.AlertDuration);
    EXPECT_EQ(a.EnableCRLCaching, b.EnableCRLCaching);
    EXPECT_EQ(a.UseUserHomeForCRLs, b.UseUserHomeForCRLs);
    EXPECT_EQ(a.CRLCacheDir, b.CRLCacheDir);
    EXPECT_EQ(a.SigningCert, b.SigningCert);
    EXPECT_EQ(a.TrustedVAs, b.TrustedVAs);
    EXPECT_EQ(a.IRMappings, b.IRMappings);
    EXPECT_EQ(a.CRLCacheEntries, b.CRLCacheEntries);
    EXPECT_EQ(a.SocketTimeout, b.SocketTimeout);
    EXPECT_EQ(a.EnableNotifySelfSigned, b.EnableNotifySelfSigned);
    // IRCerts is reached through ->, so both objects must hold one. What is compared is their
    // Certificates() lists, not the pointers themselves.
    EXPECT_EQ(a.IRCerts->Certificates(), b.IRCerts->Certificates());
}

// Sets every value of the table away from its default, with two entries in each list.
inline void FillEverything(settings::Settings& s, const settings::CertBlob& va1,
                           const settings::CertBlob& va2, const settings::CertBlob& ir_cert) {
    // UpdateVersion 7 and the other scalar values below are chosen to differ from the values a
    // fresh Settings holds, so a field lost in a round trip shows up as a mismatch.
    s.SetUpdateVersion(7);
    s.SetUseUserHomeForLogging(false);
    s.SetEnableAgent(false);
    s.SetDefaultResponderURL(u"http://ocsp.example/");
    s.SetEnableDefaultResponder(true);
    s.SetEnableAIA(false);
    s.SetUntrustedBehavior(2);
    s.SetEnableNotifyGood(true);
    s.SetEnableNotifyRevoked(false);
    s.SetEnableNotifyUnknown(true);
    s.SetEnableNotifyError(false);
    s.SetEnableRequestSigning(true);
    s.SetLoggingDebug(3);
    s.SetLoggingError(2);
    s.SetLoggingUnknown(0);
    s.SetLoggingRevoked(2);
    s.SetLoggingGood(1);
    s.SetLoggingFullBody(1);
    s.SetMaxCacheLife(120);
    s.SetMaxResponderSkew(30);
    s.SetEnableNonce(true);
    s.SetLoggingDir(u"/var/log/x");
    s.SetUseProxy(true);
    s.SetProxyHost(u"proxy.example");
    s.SetProxyPort(3128);
    // Only the proxy user name is set here; ProxyPassword is compared by ExpectSameValues but
    // keeps whatever value s already had.
    s.SetProxyName(u"alice");
    s.SetEnableCache(false);
    s.SetMaxLogSize(64);
    s.SetTreatUnknownAsError(false);
    s.SetEnablePackedCRL(false);
    s.SetAlertSpeed(50);
    s.SetAlertDuration(9);
    s.SetEnableCRLCaching(true);
    s.SetUseUserHomeForCRLs(false);
    s.SetCRLCacheDir(u"/var/cache/crl");
    // The signing identity also uses a non-default store "My" and display "Signer", so those two
    // parts are checked as well as issuer, key and serial.
    s.SetSigningCert(Identity(u"1122", u"AABB", u"01", u"My", u"Signer"));
    s.Edit().AddTrustedVA(va1);
    s.Edit().AddTrustedVA(va2);
    // Responders are added with the BB identity first, and the AA/K1/01 identity is added twice
    // with two URLs (a1 then a2). A round trip must therefore keep two entries for one identity
    // alongside the other identity's entry.
    s.Edit().AddResponder(Identity(u"BB", u"K2", u"02"), u"http://b1/");
    s.Edit().AddResponder(Identity(u"AA", u"K1", u"01"), u"http://a1/");
    s.Edit().AddResponder(Identity(u"AA", u"K1", u"01"), u"http://a2/");
    // Two CRL cache entries are added, z before a, and only a.crl gets a fetched state (a time and
    // a file name). One entry therefore carries state and the other does not.
    s.Edit().SetCRLCacheEntry(u"http://crl/z.crl", 3600);
    s.Edit().SetCRLCacheEntry(u"http://crl/a.crl", 60);
    s.Edit().UpdateCRLCacheEntryState(u"http://crl/a.crl", 1700000000, u"a1.crl");
    s.SetSocketTimeout(7000);
    s.SetEnableNotifySelfSigned(true);
    // The IR certificate goes in through GetIRCerts(), not Edit(), so it takes a different path
    // than the trusted VAs above.
    s.GetIRCerts()->Add(ir_cert);
}

}  // namespace settings_test
