#include "cli/gen_completion.h"

#include <cstdio>

#include "base/exit.h"
#include "cli/commands.h"
#include "tui/style.h"

namespace tw::cli {

const std::string_view bashCompletion =
    "#!/usr/bin/env bash\n"
    "_tarnwick_completions()\n"
    "{\n"
    "  COMPREPLY=($(compgen -W \"$(tarnwick show-jobs)\" \"${COMP_WORDS[1]}\"))\n"
    "}\n"
    "\n"
    "complete -F _tarnwick_completions tarnwick\n";

const std::string_view zshCompletion =
    "#compdef tarnwick\n"
    "\n"
    "_tarnwick_jobs() {\n"
    "  local jobs\n"
    "  jobs=($(tarnwick show-jobs))\n"
    "  _describe 'jobs' jobs\n"
    "}\n"
    "\n"
    "compdef _tarnwick_jobs tarnwick\n";

// PowerShell wants CR LF; the "\\n" below is PowerShell's own escape, passed through as two characters.
const std::string_view powershellCompletion =
    "# Tarnwick Completion\r\n"
    "Register-ArgumentCompleter -CommandName tarnwick -Native -ScriptBlock {\r\n"
    "    param($wordToComplete, $commandAst, $cursorPosition)\r\n"
    "    $jobs = $(tarnwick show-jobs).Split(\"\\n\")\r\n"
    "\r\n"
    "    $jobs `\r\n"
    "    | Where-Object { $_ -like \"${wordToComplete}*\" } `\r\n"
    "    | ForEach-Object { [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_) }\r\n"
    "}";

namespace {

// Where the script goes: standard output, or the file named by -o.
class ScriptOutput {
public:
    ScriptOutput(Console& console) : console_(console) {}
    ~ScriptOutput() {
        if (file_) std::fclose(file_);
    }
    bool create(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w+b");
        return file_ != nullptr;
    }
    bool write(std::string_view text) {
        if (!file_) return !console_.out.Write(text).second;
        bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

private:
    Console& console_;
    std::FILE* file_ = nullptr;
};

}  // namespace

void genCompletionScript(const flagLoader& loader, Console& console) {
    std::string outputFile;
    auto flags = loader([&](FlagSet& fs) {
        fs.String(&outputFile, "o", "", "output file");
        fs.SetUsage([&fs, &console] {
            console.out.Write("Usage: tarnwick " + ColorizeCmd("gen") + " [-o <output file>] bash|zsh|powershell\n");
            fs.PrintDefaults();
        });
    });
    if (flags->Args().empty()) {
        flags->Usage();
        exitProcess(1);
    }

    ScriptOutput output(console);
    // The file exists (created or emptied) even when the shell name is then refused.
    if (!outputFile.empty() && !output.create(outputFile)) {
        console.out.Write(tui::Red("Error creating file:" + outputFile) + "\n");
        exitProcess(1);
    }

    const std::string& shell = flags->Args()[0];
    std::string_view script;
    if (shell == "bash") script = bashCompletion;
    else if (shell == "zsh") script = zshCompletion;
    else if (shell == "powershell") script = powershellCompletion;
    else {
        console.out.Write(tui::Red("Unknown shell: " + shell) + "\n");
        exitProcess(1);
    }

    // A script that did not fully reach its file must not look like success.
    if (!output.write(script)) {
        if (!outputFile.empty()) console.out.Write(tui::Red("Error writing file:" + outputFile) + "\n");
        exitProcess(1);
    }
}

}  // namespace tw::cli
