#include "console/libstellcon/installer_export.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "console/libstellcon/package_copyright.h"
#include "platform/services/command_runner.h"
#include "platform/text.h"

namespace stellcon {
namespace {

namespace fs = std::filesystem;

constexpr char kDpkgDeb[] = "/usr/bin/dpkg-deb";
constexpr char kGzip[] = "/bin/gzip";
// Relative to the package root, with no leading slash, so it can be joined to a tree or prefixed
// with "/" for an installed path.
constexpr char kSettingsFolder[] = "usr/share/stellwick/settings";
constexpr char kSystemSettingsPackage[] = "stellwick-system-settings";
constexpr char kUserSettingsPackage[] = "stellwick-user-settings";
// What stands in the last line of the product's own configure script; the customization's
// steps go before it.
constexpr char kScriptEnd[] = "\nexit 0\n";
// A function of the product's configure script that the customization's steps use.
constexpr char kStepFunction[] = "\nstep() {";

// A file of the product's own folder, as the package installs it.
std::string InProductFolder(std::string_view name) {
    // STELLCON_PACKAGE_DIR is a string literal, so the result is an absolute installed path such
    // as the folder followed by "/stellcon".
    return std::string(STELLCON_PACKAGE_DIR) + "/" + std::string(name);
}

// The files of each optional feature in the product's package.
const std::vector<std::string> kConsoleFiles = {
    InProductFolder("stellcon"),
    InProductFolder("libstellcon.so"),
    InProductFolder("Desktop Admin Guide.pdf"),
    InProductFolder("Desktop User Guide.pdf"),
    InProductFolder("DravE Admin Guide.pdf"),
    InProductFolder("drave-toplogo.gif"),
    InProductFolder("drave-splashlogo.jpg"),
    InProductFolder("nimb-toplogo.gif"),
    InProductFolder("nimb-splashlogo.jpg"),
    "/usr/share/applications/stellwick-console.desktop",
    "/usr/share/polkit-1/actions/com.tallowmere.stellwick.console.policy"};
const std::vector<std::string> kMonitorFiles = {InProductFolder("monitor"),
                                                "/etc/xdg/autostart/stellwick-monitor.desktop"};
const std::vector<std::string> kTestToolFiles = {InProductFolder("stellprobe"),
                                                 InProductFolder("libstellprobe.so"),
                                                 "/usr/share/applications/stellwick-probe.desktop"};
// The export's template serves the console alone.
const std::vector<std::string> kInstallerFiles = {InProductFolder(kSettingsTemplate)};
// The icon of the menu entries and of the monitor's autostart entry.
const std::vector<std::string> kIconFiles = {
    "/usr/share/icons/hicolor/48x48/apps/stellwick-monitor.png"};

// Relative to the package root, like kSettingsFolder.
constexpr char kDocFolder[] = "usr/share/doc";

// A result that is not ok, carrying the reason converted to UTF-16.
ExportResult Failed(std::string_view why) {
    return ExportResult{false, platform::Utf8ToUtf16(why), false};
}

// A folder of its own below the temporary folder, removed with everything in it.
class WorkFolder {
  public:
    WorkFolder() {
        // mkdtemp replaces the trailing six X's in place, which is why the pattern is built in a
        // writable string.
        std::string pattern = (fs::temp_directory_path() / "stwk-export-XXXXXX").string();
        // On failure path_ stays empty; callers must check path() before using it, and the
        // destructor then removes nothing.
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~WorkFolder() {
        // Removal errors are swallowed, since a destructor has no way to report them.
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::optional<std::string> ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The whole file is read in binary, so bytes and line endings come back unchanged.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteWhole(const fs::path& file, std::string_view text, fs::perms mode) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())))
            return false;
    }
    std::error_code error;
    fs::permissions(file, mode, error);
    return !error;
}

bool MakeFolders(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    // Each component of relative is made in turn below root, so intermediate folders need not
    // exist.
    for (const auto& part : relative) {
        at /= part;
        std::error_code error;
        // An existing folder is not an error here; its mode is still reset to 0755.
        fs::create_directory(at, error);
        fs::permissions(at, fs::perms(0755), error);
        // Only the error from setting the mode is checked, which also fails when the folder could
        // not be made.
        if (error)
            return false;
    }
    return true;
}

bool Dpkg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kDpkgDeb};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    // dpkg-deb's output is discarded; success means exit status zero.
    return platform::ProcessCommandRunner(true).Run(argv, &ignored) == 0;
}

std::string Md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two lowercase digits, high nibble first: 0xA7 gives "a7", so an MD5
        // digest of 16 bytes yields 32 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

struct tm UtcNow() {
    const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    struct tm utc {};
    // gmtime_r fills the caller's struct rather than shared static storage.
    gmtime_r(&now, &utc);
    return utc;
}

// Newer exports upgrade older ones.
std::string PackageVersion(const struct tm& utc) {
    // Fourteen digits of year, month, day, hour, minute and second after "1.", each zero-padded,
    // so later times compare greater; tm_mon is zero-based, so January prints as 01.
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string("1.") + stamp;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes past the inserted text, so a replacement containing the placeholder is
    // not expanded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The settings as a settings file, without the proxy password.
bool WriteSettingsFile(const settings::Settings& settings, const fs::path& file,
                       bool* password_left_out) {
    // The snapshot lets the password be blanked without touching the caller's settings.
    settings::Settings copy(settings.Snapshot());
    *password_left_out = !copy.ProxyPassword().empty();
    copy.SetProxyPassword(u"");
    if (!copy.SaveToLocation(platform::Utf8ToUtf16(file.string())))
        return false;
    std::error_code error;
    fs::permissions(file, fs::perms(0644), error);
    return !error;
}

bool Build(const fs::path& tree, const fs::path& out) {
    // --root-owner-group makes every file in the package owned by root:root, whoever runs the
    // export.
    return Dpkg({"--root-owner-group", "--build", tree.string(), out.string()});
}

// Removes a file of the unpacked package and its lines in the package's lists.
void RemovePackaged(const fs::path& tree, const std::string& path) {
    std::error_code ignored;
    // path is absolute; dropping its leading slash locates it in the tree. If nothing was removed,
    // the lists are left as they were.
    if (!fs::remove(tree / path.substr(1), ignored))
        return;
    for (const char* list : {"DEBIAN/md5sums", "DEBIAN/conffiles"}) {
        const auto text = ReadWhole(tree / list);
        if (!text)
            continue;
        std::istringstream lines(*text);
        std::string kept, line;
        const std::string relative = path.substr(1);
        while (std::getline(lines, line)) {
            // conffiles lines hold the absolute path; md5sums lines are a digest, two spaces and
            // the relative path, so a longer line ending in those is matched.
            const bool names_it = line == path || (line.size() > relative.size() + 2 &&
                                                   line.ends_with("  " + relative));
            if (!names_it)
                kept += line + "\n";
        }
        // A package without conffiles has no such list at all.
        if (kept.empty() && std::string_view(list) == "DEBIAN/conffiles")
            fs::remove(tree / list, ignored);
        else
            WriteWhole(tree / list, kept, fs::perms(0644));
    }
}

// The value of a control field, or empty.
std::string ControlField(const std::string& control, std::string_view name) {
    std::istringstream lines(control);
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(lines, line)) {
        // Only the first line beginning with the exact, case-sensitive name and colon counts;
        // leading spaces of its value are dropped, so "Maintainer:   X" gives "X", and
        // continuation lines are not joined.
        if (line.starts_with(prefix)) {
            const size_t start = line.find_first_not_of(' ', prefix.size());
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

// A date as a changelog's trailer gives it (RFC 5322, UTC), in English whatever the locale.
std::string ChangelogDate(const struct tm& utc) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // tm_wday counts from Sunday and tm_mon from January, matching the tables' order.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// The documentation every package carries: the product's copyright and a changelog of the one
// version, compressed as Debian wants it.
bool WriteDocumentation(const fs::path& tree, const std::string& package,
                        const std::string& version, const std::string& maintainer,
                        const struct tm& utc, std::string* md5sums) {
    const fs::path relative = fs::path(kDocFolder) / package;
    if (!MakeFolders(tree, relative))
        return false;
    // The trailer needs the maintainer, two spaces and the date, which is why a template without a
    // Maintainer field is refused.
    const std::string changelog = package + " (" + version +
                                  ") unstable; urgency=medium\n\n"
                                  "  * Settings exported with the Stellwick Management Console.\n\n"
                                  " -- " +
                                  maintainer + "  " + ChangelogDate(utc) + "\n";
    if (!WriteWhole(tree / relative / "copyright", kPackageCopyright, fs::perms(0644)) ||
        !WriteWhole(tree / relative / "changelog", changelog, fs::perms(0644)))
        return false;
    std::string ignored;
    // gzip replaces changelog with changelog.gz; -n leaves out the original name and time stamp,
    // and -9 compresses hardest.
    if (platform::ProcessCommandRunner(true).Run(
            {kGzip, "-9n", (tree / relative / "changelog").string()}, &ignored) != 0)
        return false;
    for (const char* file : {"copyright", "changelog.gz"}) {
        const auto data = ReadWhole(tree / relative / file);
        if (!data)
            return false;
        *md5sums += Md5Hex(*data) + "  " + (relative / file).string() + "\n";
    }
    return true;
}

ExportResult ExportSettingsPackage(const ExportRequest& request, const settings::Settings& settings,
                                   const fs::path& template_file) {
    const auto control = ReadWhole(template_file);
    if (!control)
        return Failed("the template \"" + template_file.string() + "\" cannot be read");
    const SettingsPackage package = SettingsPackageFor(request);
    WorkFolder work;
    const fs::path tree = work.path() / "package";
    // An empty work path means mkdtemp failed, so it is tested before any folder is made under it.
    if (work.path().empty() || !MakeFolders(work.path(), "package/DEBIAN") ||
        !MakeFolders(tree, kSettingsFolder))
        return Failed("no working folder could be made");

    ExportResult result;
    // The installed, absolute path of the settings file; its substr(1) is the same file inside the
    // tree.
    const std::string file = std::string("/") + kSettingsFolder + "/" + package.name + ".cfg";
    if (!WriteSettingsFile(settings, tree / file.substr(1), &result.password_left_out))
        return Failed("the settings could not be written");
    const struct tm now = UtcNow();
    const std::string version = PackageVersion(now);
    std::string fields = *control;
    ReplaceAll(fields, "@PACKAGE@", package.name);
    ReplaceAll(fields, "@VERSION@", version);
    ReplaceAll(fields, "@SCOPE@", package.scope);
    // Read after substitution, so a maintainer written with a placeholder is taken as filled in.
    const std::string maintainer = ControlField(fields, "Maintainer");
    if (maintainer.empty())
        return Failed("the template \"" + template_file.string() + "\" names no maintainer");
    // The postinst acts only when dpkg calls it with "configure", importing the file into the
    // package's scope.
    const std::string script = "#!/bin/sh\n# Configures " + package.name +
                               ": its settings become the " + package.scope +
                               " settings.\nset -e\nif [ \"$1\" = configure ]; then\n    " +
                               STELLCON_PACKAGE_DIR "/stellinst-run ImportSettings " +
                               package.scope + " " + file + "\nfi\nexit 0\n";
    const auto cfg = ReadWhole(tree / file.substr(1));
    // The settings file's digest opens md5sums; WriteDocumentation appends the documentation's
    // lines.
    std::string md5sums = cfg ? Md5Hex(*cfg) + "  " + file.substr(1) + "\n" : std::string();
    if (!cfg || !WriteDocumentation(tree, package.name, version, maintainer, now, &md5sums))
        return Failed("the package's files could not be written");
    if (!WriteWhole(tree / "DEBIAN/control", fields, fs::perms(0644)) ||
        !WriteWhole(tree / "DEBIAN/postinst", script, fs::perms(0755)) ||
        !WriteWhole(tree / "DEBIAN/md5sums", md5sums, fs::perms(0644)))
        return Failed("the package's control files could not be written");
    // dpkg-deb reads DEBIAN/control, postinst and md5sums, so all three must be written before
    // this step.
    if (!Build(tree, request.out_file))
        return Failed("dpkg-deb could not build " + request.out_file.string());
    result.ok = true;
    return result;
}

ExportResult ExportCustomization(const ExportRequest& request, const settings::Settings& settings) {
    WorkFolder work;
    const fs::path tree = work.path() / "package";
    if (work.path().empty())
        return Failed("no working folder could be made");
    // --raw-extract unpacks both the files and the DEBIAN control folder into the tree.
    if (!Dpkg({"--raw-extract", request.in_file.string(), tree.string()}))
        return Failed("\"" + request.in_file.string() + "\" is not a package");
    const auto control = ReadWhole(tree / "DEBIAN/control");
    const auto script = ReadWhole(tree / "DEBIAN/postinst");
    // The splice later relies on the postinst ending in "\nexit 0\n" and defining step(), so any
    // package lacking either, or not named as the main package, is refused.
    if (!control ||
        ("\n" + *control).find("\nPackage: " STELLCON_MAIN_PACKAGE "\n") == std::string::npos ||
        !script || script->find(kStepFunction) == std::string::npos ||
        !script->ends_with(kScriptEnd))
        return Failed("\"" + request.in_file.string() + "\" is not a Stellwick package");

    // The installer template goes with the console, and the shared icon stays while any of the
    // three features remains.
    const std::pair<bool, const std::vector<std::string>*> features[] = {
        {request.include_stellcon, &kConsoleFiles},
        {request.include_monitor, &kMonitorFiles},
        {request.include_test_tool, &kTestToolFiles},
        {request.include_installer && request.include_stellcon, &kInstallerFiles},
        {request.include_stellcon || request.include_monitor || request.include_test_tool,
         &kIconFiles},
    };
    // Only unchosen features lose their files; chosen ones are kept as the package has them.
    for (const auto& [included, files] : features) {
        if (included)
            continue;
        for (const std::string& file : *files)
            RemovePackaged(tree, file);
    }

    std::string steps = "\n# The choices this copy was made with: the console's tabs";
    steps += request.include_settings ? " and the settings it starts with.\n" : ".\n";
    steps += "if [ \"$1\" = configure ]; then\n";
    // request.tabs is read in parallel with kExportTabs, one REG_DWORD of 1 or 0 per tab. In the
    // shell's double quotes, each pair of backslashes becomes one, and $dir and $key are left for
    // the product's script to expand.
    for (size_t i = 0; i < kExportTabs.size(); ++i) {
        steps +=
            std::string("    step \"$dir/stwreg\" add \"$key\\\\ManagementConsole\\\\Tabs\" /v ") +
            kExportTabs[i] + " /t REG_DWORD /d " + (request.tabs[i] ? "1" : "0") + " >/dev/null\n";
    }
    ExportResult result;
    if (request.include_settings) {
        // Here the settings go to the system or defaults scope only, never to the user scope.
        const std::string scope = request.export_server ? "system" : "defaults";
        const std::string file =
            std::string("/") + kSettingsFolder + "/" + STELLCON_MAIN_PACKAGE + ".cfg";
        if (!MakeFolders(tree, kSettingsFolder) ||
            !WriteSettingsFile(settings, tree / file.substr(1), &result.password_left_out))
            return Failed("the settings could not be written");
        const auto cfg = ReadWhole(tree / file.substr(1));
        // A package without md5sums gets a new list holding just this line.
        const auto sums = ReadWhole(tree / "DEBIAN/md5sums");
        if (!cfg || !WriteWhole(tree / "DEBIAN/md5sums",
                                sums.value_or("") + Md5Hex(*cfg) + "  " + file.substr(1) + "\n",
                                fs::perms(0644)))
            return Failed("the package's control files could not be written");
        steps += "    step \"$dir/stellinst-run\" ImportSettings " + scope + " " + file + "\n";
    }
    steps += "fi\n";
    std::string changed = *script;
    // The insertion point is just after the newline before "exit 0": a script of length N gets the
    // steps at N − 8 + 1, so exit 0 stays the last line.
    changed.insert(changed.size() - std::string_view(kScriptEnd).size() + 1, steps);
    if (!WriteWhole(tree / "DEBIAN/postinst", changed, fs::perms(0755)))
        return Failed("the package's control files could not be written");
    if (!Build(tree, request.out_file))
        return Failed("dpkg-deb could not build " + request.out_file.string());
    result.ok = true;
    return result;
}

}  // namespace

SettingsPackage SettingsPackageFor(const ExportRequest& request) {
    // export_server wins over export_default; with neither, the user package and scope are used.
    if (request.export_server)
        return {kSystemSettingsPackage, "system"};
    if (request.export_default)
        return {STELLCON_DEFAULTS_PACKAGE, "defaults"};
    return {kUserSettingsPackage, "user"};
}

ExportResult ExportInstaller(const ExportRequest& request, const settings::Settings& settings,
                             const fs::path& template_file) {
    std::error_code error;
    // A missing output file is fine here, since is_directory then reports false without throwing.
    if (request.out_file.empty() || fs::is_directory(request.out_file, error))
        return Failed("a file must be named to export into");
    return request.create_transform ? ExportCustomization(request, settings)
                                    : ExportSettingsPackage(request, settings, template_file);
}

}  // namespace stellcon
