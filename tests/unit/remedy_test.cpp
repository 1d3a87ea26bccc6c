#include "checks/remedy.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

struct RemedyCase {
    const char* name;
    CheckId check;
    std::string baseDir, ideDir, ideVersion, gatewayDir;
    // Each must stand in the text; the command as a whole, or none.
    std::vector<std::string> inText;
    std::optional<std::string> command;
};

// What the administrator is told: the workstation's own folders where the run read them, a
// placeholder and where to find its value where it did not, and no command that a console
// would change or cut (a quote, a %, a line end in a value from the registry).
TEST(ConcreteRemedy, NamesTheValuesTheRunRead) {
    const RemedyCase cases[] = {
        {"feature file, both folders read",
         CheckId::ideFeatureQixDefaultIni,
         R"(C:\Program Files\Marrowind)",
         R"(D:\R&D (x86)\Brisola\)",
         "",
         "",
         {R"(`C:\Program Files\Marrowind\etc\Brisola\ide\features\`)"},
         R"(if not exist "D:\R&D (x86)\Brisola\\ide\features\com-veltrane-qix\default.ini" )"
         R"(copy "C:\Program Files\Marrowind\etc\Brisola\ide\features\com-veltrane-qix\)"
         R"(default.ini" "D:\R&D (x86)\Brisola\\ide\features\com-veltrane-qix\default.ini")"},
        {"feature file, the base product's folder not read",
         CheckId::ideFeatureQixDefaultIni,
         "",
         R"(C:\Brisola)",
         "",
         "",
         {R"(`<BASE_DIR>\etc\Brisola\ide\features\`)",
          R"(<BASE_DIR> stands for the value `BASE_DIR` of )"
          R"(`HKLM\SOFTWARE\Veltrane\Marrowind\CURRENT_VERSION`, which this run did not read.)"},
         R"(if not exist "C:\Brisola\ide\features\com-veltrane-qix\default.ini" copy )"
         R"("<BASE_DIR>\etc\Brisola\ide\features\com-veltrane-qix\default.ini" )"
         R"("C:\Brisola\ide\features\com-veltrane-qix\default.ini")"},
        {"a value that names a placeholder",
         CheckId::ideFeatureQixDefaultIni,
         "<Directory>",
         R"(C:\Brisola)",
         "",
         "",
         {R"(`<Directory>\etc\Brisola\ide\features\`)"},
         R"(if not exist "C:\Brisola\ide\features\com-veltrane-qix\default.ini" copy )"
         R"("<Directory>\etc\Brisola\ide\features\com-veltrane-qix\default.ini" )"
         R"("C:\Brisola\ide\features\com-veltrane-qix\default.ini")"},
        {"a % in a folder",
         CheckId::ideFeatureQixDefaultIni,
         R"(C:\100%\Marrowind)",
         R"(C:\Brisola)",
         "",
         "",
         {"No command is given"},
         std::nullopt},
        {"a double quote in a folder",
         CheckId::gatewayConfigRewrite,
         "",
         "",
         "",
         R"(C:\Tollan" & del C:\x & ")",
         {"No command is given"},
         std::nullopt},
        {"a line end in a folder",
         CheckId::gatewayConfigRewrite,
         "",
         "",
         "",
         "C:\\Tollan\r\ndel C:\\x",
         {"No command is given"},
         std::nullopt},
        {"the IDE's version in its key",
         CheckId::ideDirectory,
         "",
         "",
         "2.0",
         "",
         {"where the command shows `<CurrentVersion>`"},
         R"(for %I in ("<Brisola's folder>\.") do reg add )"
         R"("HKLM\SOFTWARE\Veltrane\Brisola for Windows\2.0\install" /v Directory /d "%~fI" )"
         R"(/f /reg:32)"},
        {"no command at all",
         CheckId::gatewayConfigDceCellDirectory,
         "",
         "",
         "",
         R"(C:\Tollan)",
         {R"(`C:\Tollan\bin\tollancli.ini`)"},
         std::nullopt},
    };
    for (const RemedyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckContext context;
        context.baseDir = c.baseDir;
        context.ideDir = c.ideDir;
        context.ideVersion = c.ideVersion;
        context.gatewayDir = c.gatewayDir;
        ConcreteRemedy remedy = concreteRemedy(c.check, context);
        for (const std::string& words : c.inText)
            EXPECT_NE(remedy.text.find(words), std::string::npos) << remedy.text;
        EXPECT_EQ(remedy.command, c.command);
    }
}

} // namespace
