/*
 * Holds the static catalog that explains every check: its section, report id, category, why it
 * matters, a remedy in prose and, for some, a console command or configuration lines. Remedies and
 * commands use placeholders such as <BASE_DIR>, which catalogPlaceholders ties to the registry key
 * and value each stands for. makeCatalog assembles the entries once, writing the variable entries
 * through inVariable and generating one fixable entry per IDE feature file from featureFiles.
 * checkDefinition finds an entry by CheckId through an index built on first use, and sectionOf
 * derives a check's section from the prefix of its id.
 */
#include "checks/catalog.h"

#include "checks/check-id.h"
#include "checks/cmd-quoting.h"

#include <algorithm>

using report::Category;

// Each section's id, followed by a full stop, begins the id of every check in that section;
// sectionOf depends on this. The list is built on the first call and kept for the rest of the run.
const std::vector<CatalogSection>& catalogSections() {
    static const std::vector<CatalogSection> sections = {
        {SectionId::baseProduct, "base-product", "Veltrane Marrowind"},
        {SectionId::packages, "packages", "Marrowind packages"},
        {SectionId::jdk, "jdk", "Java Development Kit"},
        {SectionId::netharbor, "netharbor", "Veltrane Netharbor"},
        {SectionId::ide, "ide", "Veltrane Brisola (Java IDE)"},
        {SectionId::gateway, "gateway", "Tollan Transaction Gateway"},
        {SectionId::environment, "environment", "Environment variables"},
    };
    return sections;
}

// Each of the ten files has its check, its catalog id and its path below the IDE's features
// folder. The loop in makeCatalog turns each one into a fixable entry, so adding a file means
// raising the array's size and changing the "ten files" wording in that loop's why text as well.
const std::array<FeatureFile, 10> featureFiles = {{
    {CheckId::ideFeatureOstwickDefaultIni, "ide.feature.com-veltrane-ostwick.default-ini",
     "com-veltrane-ostwick\\default.ini"},
    {CheckId::ideFeatureOstwickProjectsDat, "ide.feature.com-veltrane-ostwick.projects-dat",
     "com-veltrane-ostwick\\projects.dat"},
    {CheckId::ideFeatureQixDefaultIni, "ide.feature.com-veltrane-qix.default-ini",
     "com-veltrane-qix\\default.ini"},
    {CheckId::ideFeatureQixProjectsDat, "ide.feature.com-veltrane-qix.projects-dat",
     "com-veltrane-qix\\projects.dat"},
    {CheckId::ideFeatureCommunicationsDefaultIni,
     "ide.feature.com-veltrane-brisola-communications.default-ini",
     "com-veltrane-brisola-communications\\default.ini"},
    {CheckId::ideFeatureCommunicationsProjectsDat,
     "ide.feature.com-veltrane-brisola-communications.projects-dat",
     "com-veltrane-brisola-communications\\projects.dat"},
    {CheckId::ideFeatureSamplesTollanDefaultIni, "ide.feature.qix-samples-tollan.default-ini",
     "qix-samples-tollan\\default.ini"},
    {CheckId::ideFeatureSamplesTollanProjectsDat, "ide.feature.qix-samples-tollan.projects-dat",
     "qix-samples-tollan\\projects.dat"},
    {CheckId::ideFeatureSamplesParrowDefaultIni, "ide.feature.qix-samples-parrow.default-ini",
     "qix-samples-parrow\\default.ini"},
    {CheckId::ideFeatureSamplesParrowProjectsDat, "ide.feature.qix-samples-parrow.projects-dat",
     "qix-samples-parrow\\projects.dat"},
}};

// Each placeholder written in remedies and commands is paired with the key and the value it is
// read from. The <CurrentVersion> inside two of the key paths is itself the value CurrentVersion
// of the key named before it, so <JavaHome> is read one level below the Java Development Kit key.
const std::vector<CatalogPlaceholder>& catalogPlaceholders() {
    static const std::vector<CatalogPlaceholder> placeholders = {
        {"<BASE_DIR>", R"(HKLM\SOFTWARE\Veltrane\Marrowind\CURRENT_VERSION)", "BASE_DIR"},
        {"<JavaHome>", R"(HKLM\SOFTWARE\JavaSoft\Java Development Kit\<CurrentVersion>)",
         "JavaHome"},
        {"<Directory>", R"(HKLM\SOFTWARE\Veltrane\Brisola for Windows\<CurrentVersion>\install)",
         "Directory"},
        {"<Installation Directory>", R"(HKLM\SOFTWARE\Veltrane\Tollan Transaction Gateway)",
         "Installation Directory"},
    };
    return placeholders;
}

namespace {

// Begins with a space so it can follow a finished sentence directly. It is appended to each remedy
// that inVariable builds and to the wendix20 remedy, the ones that change an environment variable.
const char* const newConsole = " Running programs keep the old value: open a new console before "
                               "checking again, or sign out and in again.";

// Opens the Environment Variables of System Properties, where a variable is changed as an
// entry of its own: a command that rebuilt the value from the console's %NAME% would write
// the console's merged, expanded value, cut short. Run from an elevated console it can change
// the system variables too.
const char* const environmentDialog = "rundll32 sysdm.cpl,EditEnvironmentVariables";

// The client configuration lies in the gateway's folder, often below Program Files.
const std::string asAdministrator = " Change the file as administrator where an ordinary user "
                                    "may not, as below Program Files.";

// How to change a variable in the dialog: `steps`, what to select there and do.
std::string inDialog(const std::string& steps) {
    // steps goes into the middle of a sentence, so callers write it in lower case and without a
    // full stop; for example "under System variables, select LIB and Edit" ends the sentence as
    // "...Advanced): under System variables, select LIB and Edit."
    return "In a console run as administrator, the command below opens Environment Variables "
           "(also reached through System Properties, Advanced): " +
           steps + ".";
}

// A check that `variable` names `path`: the remedy adds it to the system setting.
CatalogEntry inVariable(CheckId check, const char* id, Category category, const char* why,
                        const std::string& variable, const std::string& path,
                        const std::string& more = "") {
    // Worked through for LIB and <JavaHome>\lib: the remedy says to add that path to the system
    // variable LIB through the dialog. Because LIB is not PATH, it then says to add the path to a
    // user LIB as well. After that come more, the setx warning naming the user's own setting, and
    // newConsole.
    std::string remedy = "Add `" + path + "`, the path that the report names, to the system " +
                         "variable " + variable + ". " +
                         inDialog("under System variables, select " + variable +
                                  " and Edit (New where there is none), and add the path as "
                                  "one more entry, leaving the others as they are");
    // Windows joins a user's PATH to the system's, but a user's own setting of any other
    // variable takes the system's place.
    if (variable != "PATH")
        remedy += " Where the user has a " + variable + " of their own (under User " +
                  "variables), it takes the system's place: add the path there too.";
    // more goes between the user-variable advice and the setx warning, so it must begin with a
    // space, as the kestrin20 text does; the wording of the parenthesis differs for PATH because
    // only PATH merges the user's entries with the system's.
    remedy += more + " Do not rebuild the variable with `setx` and `%" + variable +
              "%`: that writes the value that the console sees (" +
              (variable == "PATH" ? "the user's own entries included"
                                  : "the user's own setting, where there is one") +
              ") with every `%NAME%` in it expanded, and cuts it at 1024 characters." + newConsole;
    // Every entry built here offers the same dialog command and leaves fixable unset, unlike the
    // entries that -f repairs.
    return {.check = check,
            .id = id,
            .category = category,
            .why = why,
            .remedy = remedy,
            .command = environmentDialog};
}

// Notes carry only a check, an id and a why, with no remedy or command and whatever category the
// struct gives by default; their texts describe messages that the report says rather than problems
// to mend.
CatalogEntry note(CheckId check, const char* id, const char* why) {
    return {.check = check, .id = id, .why = why};
}

std::vector<CatalogEntry> makeCatalog() {
    // Designated initializers must follow the members' declared order, and members left out take
    // their defaults. The entries follow the order of catalogSections, from base-product to
    // environment. The generated feature-file entries and rest are appended after ide.directory,
    // so ide.note still follows every IDE entry.
    std::vector<CatalogEntry> entries = {
        {.check = CheckId::baseProductInstalled,
         .id = "base-product.installed",
         .category = Category::qixRuntime,
         .why = "The adapter is an add-on to Veltrane Marrowind and runs on its installation.",
         .remedy = R"(Install Veltrane Marrowind level 2.x with its setup program, as an )"
                   R"(administrator; it creates the key `HKLM\SOFTWARE\Veltrane\Marrowind`.)"},
        {.check = CheckId::baseProductVersion,
         .id = "base-product.version",
         .category = Category::qixRuntime,
         .why = R"(The adapter is made for Marrowind level 2.x, and finds the rest of )"
                R"(Marrowind through the folder that the installation records (`BASE_DIR`).)",
         .remedy =
             R"(When the report gives a level that does not begin with 2, upgrade or )"
             R"(reinstall Veltrane Marrowind at level 2.x. When it cannot determine the )"
             R"(level, the key `HKLM\SOFTWARE\Veltrane\Marrowind\CURRENT_VERSION` or its )"
             R"(value `LEVEL` is missing or empty: the installation is incomplete, so run the )"
             R"(Marrowind 2.x setup program again.)"},

        {.check = CheckId::packagesKey,
         .id = "packages.key",
         .category = Category::qixRuntime,
         .why = R"(The adapter needs Marrowind packages, which the Marrowind setup program )"
                R"(records under `HKLM\SOFTWARE\Veltrane\Marrowind\CURRENT_VERSION\PACKAGES`; )"
                R"(without that key none is installed.)",
         .remedy = "Run the Marrowind 2.x setup program and install the packages Server and "
                   "Tollan and Parrow Application Adaptor Runtime (on a development workstation "
                   "also the two SDK packages)."},
        {.check = CheckId::packagesKeySdk,
         .id = "packages.key-sdk",
         .category = Category::qixDevelopment,
         .why = "Without the packages key the development packages are missing too; they "
                "matter only on a development workstation.",
         .remedy = "On a development workstation, run the Marrowind 2.x setup program and "
                   "install the packages Server SDK and Tollan and Parrow Application Adaptor "
                   "SDK."},
        {.check = CheckId::packagesServer,
         .id = "packages.server",
         .category = Category::qixRuntime,
         .why = "The adapter needs the Marrowind Server package at run time.",
         .remedy = "Run the Marrowind 2.x setup program and install the package Server."},
        {.check = CheckId::packagesServerSdk,
         .id = "packages.server-sdk",
         .category = Category::qixDevelopment,
         .why = "Developing adapter applications needs the Server's SDK.",
         .remedy = "On a development workstation, run the Marrowind 2.x setup program and "
                   "install the package Server SDK."},
        {.check = CheckId::packagesAdapterRuntime,
         .id = "packages.adapter-runtime",
         .category = Category::qixRuntime,
         .why = "This package is the Tollan and Parrow Application Adapter's runtime itself.",
         .remedy = "Run the Marrowind 2.x setup program and install the package Tollan and "
                   "Parrow Application Adaptor Runtime."},
        {.check = CheckId::packagesAdapterSdk,
         .id = "packages.adapter-sdk",
         .category = Category::qixDevelopment,
         .why = "Developing adapter applications needs the adapter's SDK; the IDE feature "
                "files are checked only once it is installed.",
         .remedy = "On a development workstation, run the Marrowind 2.x setup program and "
                   "install the package Tollan and Parrow Application Adaptor SDK."},
        note(CheckId::packagesNote, "packages.note",
             "Says that the SDK packages matter only for a development "
             "install."),

        {.check = CheckId::jdkInstalled,
         .id = "jdk.installed",
         .category = Category::qixRuntime,
         .why = "The adapter's Java classes run on the JavaSoft Java Development Kit 1.1.6.",
         .remedy = R"(Install the JavaSoft Java Development Kit 1.1.6 with its setup program; )"
                   R"(it creates the key `HKLM\SOFTWARE\JavaSoft\Java Development Kit`.)"},
        {.check = CheckId::jdkVersion,
         .id = "jdk.version",
         .category = Category::qixRuntime,
         .why = "The adapter is made for exactly version 1.1.6 of the kit.",
         .remedy = R"(Install the JavaSoft Java Development Kit 1.1.6. The version read is )"
                   R"(the value `CurrentVersion` of `HKLM\SOFTWARE\JavaSoft\Java Development )"
                   R"(Kit`, then a full stop and the value `MicroVersion` of the key that )"
                   R"(`CurrentVersion` names below it; it must read exactly 1.1.6.)"},
        {.check = CheckId::jdkClassesZip,
         .id = "jdk.classes-zip",
         .category = Category::qixRuntime,
         .why = "The kit's class archive holds the Java classes that the adapter runs on; "
                "without it the kit is not correctly installed.",
         .remedy = R"(The report names the file it looked for, `<JavaHome>\lib\classes.zip`. )"
                   R"(Reinstall the Java Development Kit 1.1.6, so that the file is there and )"
                   R"(`JavaHome` names the kit's folder.)"},
        inVariable(CheckId::jdkClasspath, "jdk.classpath", Category::qixRuntime,
                   R"(Java finds the kit's classes through CLASSPATH, which must name )"
                   R"(`<JavaHome>\lib\classes.zip`.)",
                   "CLASSPATH", R"(<JavaHome>\lib\classes.zip)"),
        inVariable(CheckId::jdkPath, "jdk.path", Category::qixRuntime,
                   R"(The kit's programs, the Java interpreter among them, are found through )"
                   R"(PATH, which must name `<JavaHome>\bin`.)",
                   "PATH", R"(<JavaHome>\bin)"),
        inVariable(CheckId::jdkLib, "jdk.lib", Category::qixDevelopment,
                   R"(Building adapter applications finds the kit's libraries through LIB, )"
                   R"(which must name `<JavaHome>\lib`; only a development install needs it.)",
                   "LIB", R"(<JavaHome>\lib)"),
        inVariable(CheckId::jdkInclude, "jdk.include", Category::qixDevelopment,
                   R"(Building adapter applications finds the kit's header files through )"
                   R"(INCLUDE, which must name `<JavaHome>\include`; only a development )"
                   R"(install needs it.)",
                   "INCLUDE", R"(<JavaHome>\include)"),
        note(CheckId::jdkNote, "jdk.note",
             "Says that LIB and INCLUDE matter only for a development install."),

        {.check = CheckId::netharborInstalled,
         .id = "netharbor.installed",
         .category = Category::appcCommunication,
         .why = "APPC LU6.2 communication goes through Veltrane Netharbor; nothing else needs "
                "it.",
         .remedy = "Where the adapter communicates over APPC LU6.2, or a gateway server uses "
                   "`Protocol = SNA`, install Veltrane Netharbor 5.x with its setup program. "
                   "Elsewhere leave it: the problem does not count toward the exit status."},
        {.check = CheckId::netharborVersion,
         .id = "netharbor.version",
         .category = Category::appcCommunication,
         .why = R"(The adapter supports Netharbor 5.x only; the version is the default value )"
                R"(of `HKLM\SOFTWARE\Veltrane\Netharbor\CurrentVersion\VersionNumber`.)",
         .remedy = "Where APPC LU6.2 is used, install or upgrade to Veltrane Netharbor 5.x. "
                   "When the report cannot determine the version, the installation is "
                   "incomplete: install it again."},
        note(CheckId::netharborNote, "netharbor.note",
             "Says that Netharbor matters only for APPC LU6.2."),

        {.check = CheckId::ideInstalled,
         .id = "ide.installed",
         .category = Category::qixDevelopment,
         .why = "Adapter applications are developed in the Veltrane Brisola Java IDE, with "
                "feature files that the adapter adds to it; only a development install needs "
                "it.",
         .remedy = R"(On a development workstation, install Veltrane Brisola 2.0 or later )"
                   R"(with its setup program; it creates the key )"
                   R"(`HKLM\SOFTWARE\Veltrane\Brisola for Windows`.)"},
        {.check = CheckId::ideVersion,
         .id = "ide.version",
         .category = Category::qixDevelopment,
         .why = R"(The adapter's feature files are for Brisola 2.0 or later; the version is )"
                R"(the value `CurrentVersion` of `HKLM\SOFTWARE\Veltrane\Brisola for Windows`.)",
         .remedy = "Upgrade Veltrane Brisola to version 2.0 or later (versions are judged by "
                   "their first character, so 2 to 9). When the report cannot determine the "
                   "version, the installation is incomplete: install it again."},
        {.check = CheckId::ideDirectory,
         .id = "ide.directory",
         .category = Category::qixDevelopment,
         .why = R"(The feature files are found below the IDE's folder, which Brisola records )"
                R"(as `<Directory>`: the value `Directory` of )"
                R"(`HKLM\SOFTWARE\Veltrane\Brisola for Windows\<CurrentVersion>\install`.)",
         .remedy = "Install Veltrane Brisola again so that it records its folder, or record it "
                   "with the command below, in a console run as administrator. Type the folder "
                   "that holds Brisola's `ide` folder between the first quotes as it is (a "
                   "trailing backslash does no harm), and, where the command shows "
                   "`<CurrentVersion>`, the version that the report shows. The command records the "
                   "folder's full path, "
                   "without a trailing backslash, in the 32-bit view (`/reg:32`), where the "
                   "checker reads it. In a batch file, double each `%`.",
         .command = withFullPathOf(
             "<Brisola's folder>",
             R"(reg add "HKLM\SOFTWARE\Veltrane\Brisola for Windows\<CurrentVersion>\install")"
             R"( /v Directory /d )" +
                 std::string(fullPathArgument) + " /f /reg:32")},
    };

    // One entry per feature file, in featureFiles order, each marked fixable so that -f may copy
    // the missing file; they land between ide.directory and ide.note.
    for (const FeatureFile& feature : featureFiles) {
        // Taken as a std::string so that the raw path literals can be joined to it with +.
        const std::string name = feature.name;
        // Built once and used twice in the command, as the path that exist tests and as the copy's
        // destination, so both always name the same file.
        const std::string target = cmdPath(R"(<Directory>\ide\features\)" + name);
        // For com-veltrane-qix\default.ini the command copies
        // <BASE_DIR>\etc\Brisola\ide\features\com-veltrane-qix\default.ini to the same name below
        // <Directory>\ide\features\. It copies only when that target is absent, so it never
        // overwrites, and copy creates no folder, as the remedy says.
        entries.push_back({
            .check = feature.check,
            .id = feature.id,
            .category = Category::qixDevelopment,
            .fixable = true,
            .why = "One of the ten files that the adapter's development setup adds to the IDE's "
                   "feature folders; the report names the one that is missing.",
            .remedy = R"(Run `prereq -f`, which copies each missing file from the Marrowind )"
                      R"(installation, `<BASE_DIR>\etc\Brisola\ide\features\`, to the same )"
                      R"(name below `<Directory>\ide\features\`, or copy it with the command )"
                      R"(below; either as administrator where an ordinary user may not write )"
                      R"(there, as below Program Files. Neither overwrites a file that is there )"
                      R"(nor creates a folder: the feature's folder must be there. When the )"
                      R"(report says that the Marrowind copy is missing too, run the Marrowind )"
                      R"(2.x setup program again.)",
            .command = "if not exist " + target + " copy " +
                       cmdPath(R"(<BASE_DIR>\etc\Brisola\ide\features\)" + name) + " " + target,
        });
    }

    // Used twice in the rewrite entry's command, which clears hidden before read-only because
    // attrib changes no other attribute of a hidden file.
    const std::string configurationFile = cmdPath(R"(<Installation Directory>\bin\tollancli.ini)");
    // Kept apart from the first list so that the generated feature entries fall before ide.note;
    // everything from ide.note to the environment checks is in here.
    const std::vector<CatalogEntry> rest = {
        note(CheckId::ideNote, "ide.note",
             "Says that Brisola matters only for a development install."),

        {.check = CheckId::gatewayInstalled,
         .id = "gateway.installed",
         .category = Category::lumCommunication,
         .why = "LUM communication goes through the Veltrane Tollan Transaction Gateway; "
                "nothing else needs it.",
         .remedy = "Where the adapter uses LUM communication, install the Veltrane Tollan "
                   "Transaction Gateway 3.0 or later with its setup program. Where it reaches "
                   "a gateway on another computer through Pellarc, check that computer "
                   "instead. The problem does not count toward the exit status."},
        {.check = CheckId::gatewayVersion,
         .id = "gateway.version",
         .category = Category::lumCommunication,
         .why = R"(The adapter needs gateway version 3 or later; the version is the value )"
                R"(`Version` of `HKLM\SOFTWARE\Veltrane\Tollan Transaction Gateway`.)",
         .remedy = "Upgrade the Veltrane Tollan Transaction Gateway to version 3.0 or later "
                   "(versions are judged by their first character, so 3 to 9). When the report "
                   "cannot determine the version, the installation is incomplete: install it "
                   "again."},
        inVariable(CheckId::gatewayClasspathDnmclient, "gateway.classpath.dnmclient",
                   Category::lumCommunication,
                   R"(The adapter's Java classes reach the gateway through its client )"
                   R"(classes, `<Installation Directory>\classes\dnmclient.jar`, found )"
                   R"(through CLASSPATH.)",
                   "CLASSPATH", R"(<Installation Directory>\classes\dnmclient.jar)"),
        inVariable(CheckId::gatewayClasspathDnmserver, "gateway.classpath.dnmserver",
                   Category::lumCommunication,
                   R"(The adapter's Java classes need the gateway's server classes, )"
                   R"(`<Installation Directory>\classes\dnmserver.jar`, found through )"
                   R"(CLASSPATH.)",
                   "CLASSPATH", R"(<Installation Directory>\classes\dnmserver.jar)"),
        {.check = CheckId::gatewayConfigFile,
         .id = "gateway.config.file",
         .category = Category::lumCommunication,
         .why = R"(The gateway's client takes its settings and servers from its client )"
                R"(configuration, `<Installation Directory>\bin\tollancli.ini`.)",
         .remedy = "When the file does not exist, write it with the gateway's configuration "
                   "tool, or copy there the client configuration of a workstation whose report "
                   "finds it OK. When it exists but cannot be opened, give the users who run "
                   "the adapter the right to read it; it must be a file, not a folder."},
        {.check = CheckId::gatewayConfigDceCellDirectory,
         .id = "gateway.config.dce-cell-directory",
         .category = Category::lumCommunication,
         .fixable = true,
         .why = "Without the setting `DceCellDirectory = N` the gateway's client checks for "
                "DCE on the workstation.",
         .remedy = R"(Run `prereq -f`, which adds the line below the `Client` line of )"
                   R"(`<Installation Directory>\bin\tollancli.ini`, or add it there in a text )"
                   R"(editor. A line `DceCellDirectory = Y` does not do: change it to N.)" +
                   asAdministrator,
         .configLines = {"   DceCellDirectory = N         ; Do not check for DCE on the system"}},
        {.check = CheckId::gatewayConfigServers,
         .id = "gateway.config.servers",
         .category = Category::lumCommunication,
         .why = "The adapter reaches its Tollan servers through the Server definitions of "
                "the client configuration; the gateway's default server, tollan.example.com, "
                "is not one of them.",
         .remedy = R"(In `<Installation Directory>\bin\tollancli.ini`, after the Client )"
                   R"(section, add a definition for each Tollan server that the adapter uses, )"
                   R"(as the lines below show, with the server's name, its host name and its )"
                   R"(port (or let the gateway's configuration tool write them); then see that )"
                   R"(MaxServers is no lower than the number of Server lines.)" +
                   asAdministrator,
         .configLines = {"Server = <server name>", "   Protocol = TCPIP",
                         "   NetName = <the server's host name>", "   Port = <its port>"}},
        {.check = CheckId::gatewayConfigMaxServers,
         .id = "gateway.config.max-servers",
         .category = Category::lumCommunication,
         .fixable = true,
         .why = "The gateway's client connects to at most MaxServers servers, fewer than the "
                "Server definitions it is given.",
         .remedy = R"(Run `prereq -f`, which sets MaxServers to the number of Server )"
                   R"(definitions, or set it in a text editor in the Client section of )"
                   R"(`<Installation Directory>\bin\tollancli.ini`, as the line below shows; )"
                   R"(the report gives both numbers. The last MaxServers line of the file is )"
                   R"(the one that counts.)" +
                   asAdministrator,
         .configLines = {"   MaxServers = <the number of Server definitions>"}},
        {.check = CheckId::gatewayConfigRewrite,
         .id = "gateway.config.rewrite",
         .why = "With `-f`, the repairs reach the client configuration only once the checker "
                "has written it; until then they still count as problems.",
         .remedy =
             R"(The report says which step failed. Close every program that has the )"
             R"(file open, an editor or the gateway's own tools: a file that another )"
             R"(program holds open cannot be replaced. Clear the file's read-only )"
             R"(attribute with the command below, in a console run as administrator; it )"
             R"(clears the hidden attribute first, because `attrib` changes no other )"
             R"(attribute of a hidden file (`attrib` with the file's name alone shows )"
             R"(them: R read-only, H hidden). Give the user who runs `prereq -f` the right to )"
             R"(change `<Installation Directory>\bin\tollancli.ini` and to create files )"
             R"(in its folder, free disk space when it is full, and run `prereq -f` )"
             R"(again; or make the repairs in a text editor )"
             R"((`gateway.config.dce-cell-directory`, `gateway.config.max-servers`). )"
             R"(After the repair, set back the attributes that were set, with `attrib )"
             R"(+r` or `attrib +r +h` and the file's name.)",
         .command = "attrib -h " + configurationFile + " & attrib -r " + configurationFile},
        note(CheckId::gatewayConfigVerdict, "gateway.config.verdict",
             "Says that the client configuration has no problem."),
        {.check = CheckId::gatewaySnaNetharbor,
         .id = "gateway.sna-netharbor",
         .category = Category::lumCommunication,
         .why = "Servers defined with `Protocol = SNA` are reached over APPC LU6.2, through "
                "Veltrane Netharbor, which has a problem on this workstation.",
         .remedy = R"(Mend the Netharbor problem (`netharbor.installed`, `netharbor.version`). )"
                   R"(Or, where those servers can be reached over TCP/IP, define them so in )"
                   R"(`<Installation Directory>\bin\tollancli.ini`: their protocol line as )"
                   R"(below, their host name as NetName and their Port.)" +
                   asAdministrator,
         .configLines = {"   Protocol = TCPIP"}},
        note(CheckId::gatewayNote, "gateway.note",
             "Says that the gateway matters only for LUM communication."),
        note(CheckId::gatewayRemoteNote, "gateway.remote-note",
             "Says that LUM problems may be ignored where the gateway of another computer is "
             "used through Pellarc, which should then be checked itself."),

        inVariable(CheckId::environmentKestrin20, "environment.kestrin20",
                   Category::sovCommunication,
                   R"(Sovamo host-access development needs Marrowind's `kestrin20.jar`, )"
                   R"(`<BASE_DIR>\lib\kestrin20.jar`, in CLASSPATH.)",
                   "CLASSPATH", R"(<BASE_DIR>\lib\kestrin20.jar)",
                   " When the base product's folder is unknown, any entry that names "
                   "kestrin20.jar passes."),
        {.check = CheckId::environmentWendix20,
         .id = "environment.wendix20",
         .category = Category::sovCommunication,
         .why = "CLASSPATH still names `wendix20`, an old version of SOV; the adapter needs the "
                "current one, `kestrin20.jar`.",
         .remedy = "Remove every CLASSPATH entry whose path contains wendix20 (in any case, "
                   "a folder's name included), from both the system and the user setting. " +
                   inDialog("under System variables, and then under User variables, select "
                            "CLASSPATH, Edit, and remove those entries") +
                   newConsole,
         .command = environmentDialog},
    };
    // After this append, the vector's order is the order that checkCatalog hands out: the fixed
    // entries, the ten feature entries, then rest.
    entries.insert(entries.end(), rest.begin(), rest.end());
    return entries;
}

} // namespace

// Built on the first call and never changed afterwards, so the references and pointers into it
// that checkDefinition's index keeps stay valid for the whole run.
const std::vector<CatalogEntry>& checkCatalog() {
    static const std::vector<CatalogEntry> entries = makeCatalog();
    return entries;
}

// Finds an entry in constant time through an index of pointers into checkCatalog, with one slot
// per CheckId value.
const CatalogEntry& checkDefinition(CheckId check) {
    // The index is as large as the catalog makes it: it has no count of its own to fall out of
    // step with the ids. The catalog is built once, on first use.
    static const auto byId = [] {
        std::vector<const CatalogEntry*> index;
        for (const CatalogEntry& entry : checkCatalog()) {
            auto at = static_cast<std::size_t>(entry.check);
            // The index grows to the largest id seen plus one, and slots of ids with no entry stay
            // null: with entries for ids 0, 1 and 5 it has six slots, of which 2 to 4 are null. A
            // second entry for the same id replaces the first.
            index.resize(std::max(index.size(), at + 1));
            index[at] = &entry;
        }
        return index;
    }();
    auto at = static_cast<std::size_t>(check);
    // An id beyond the index and an id whose slot is null both fall through to undefined.
    if (at < byId.size() && byId[at])
        return *byId[at];
    // An id without a definition (unit test CheckCatalog names it) is reported as such rather
    // than read from memory that holds none.
    static const CatalogEntry undefined{.id = "undefined"};
    // Only its id is set; since "undefined" starts with no section id and a full stop, sectionOf
    // gives baseProduct for it.
    return undefined;
}

const CatalogSection& sectionDefinition(SectionId section) {
    // The SectionId value is used directly as a position in catalogSections, so that list's order
    // must follow the enumeration's; the value is not range-checked here.
    return catalogSections()[static_cast<std::size_t>(section)];
}

SectionId sectionOf(CheckId check) {
    // Goes by the id text: "gateway.config.file" begins with "gateway." and so gives
    // SectionId::gateway. The full stop added to each section id keeps a section from claiming an
    // id that merely begins with the same letters, such as "ide" for a check id starting "idex".
    const std::string& id = checkDefinition(check).id;
    for (const CatalogSection& section : catalogSections())
        if (id.starts_with(std::string(section.id) + "."))
            return section.section;
    // Reached by the undefined entry, so baseProduct here is only a fallback and says nothing
    // about where that check belongs.
    return SectionId::baseProduct; // none: every id begins with its section's (CheckCatalog)
}
