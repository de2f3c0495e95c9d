/*
 * Writes the completion script for one shell to standard output, or to a file named by -o. The
 * scripts hold no job names: each runs "tarnwick show-jobs" while the user completes a word, so it
 * follows the job file of that moment. genCompletionScript takes the flags from the loader, opens
 * the output, picks a script by the first positional word and hands it to ScriptOutput in one
 * piece. A missing or unknown shell name and a failed open or write all lead to RequestExit(1).
 */
#include "cli/gen_completion.h"

#include <cstdio>

#include "base/exit.h"
#include "cli/commands.h"
#include "tui/style.h"

namespace tw::cli {

// The line is split here up to the cursor, not taken from COMP_WORDS, because bash also breaks
// words at colons. For "tarnwick run -f a.yml bu", n is 4 and cur is "bu"; the loop starts at 2,
// takes a.yml as the file, reaches 4, and names starting with "bu" are offered. For a typed "a:b"
// bash replaces only the "b", so pre is "a:" and the job a:build is offered as "build".
const std::string_view bashCompletion =
    "# bash completion for tarnwick: the job names of the job file on the line\n"
    "# (-f FILE), else of ./tarnwick.yml; nothing when that file does not load.\n"
    "_tarnwick_completions()\n"
    "{\n"
    "  local line=${COMP_LINE:0:COMP_POINT} words i=1 n file=./tarnwick.yml cur out name\n"
    "  read -ra words <<< \"$line\"\n"
    "  [[ $line == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=(\"\")\n"
    "  n=$((${#words[@]} - 1))\n"
    "  cur=${words[n]}\n"
    "  COMPREPLY=()\n"
    "  ((n > 1)) && case ${words[1]} in\n"
    "    run) i=2 ;;\n"
    "    gen) ((n == 2)) && COMPREPLY=($(compgen -W \"bash zsh powershell\" -- \"$cur\")); return ;;\n"
    "    show-jobs|version) return ;;\n"
    "  esac\n"
    "  # Flags come before the job names, as tarnwick parses them.\n"
    "  for ((; i < n; i++)); do\n"
    "    case ${words[i]} in\n"
    "      --) ((i++)); break ;;\n"
    "      -f|--f|-e|--e)\n"
    "        if ((i + 1 == n)); then\n"
    "          [[ ${words[i]} == *f ]] || return\n"
    "          compopt -o filenames 2>/dev/null\n"
    "          COMPREPLY=($(compgen -f -- \"$cur\"))\n"
    "          return\n"
    "        fi\n"
    "        [[ ${words[i]} == *f ]] && file=${words[i + 1]}\n"
    "        ((i++)) ;;\n"
    "      -f=*|--f=*) file=${words[i]#*=} ;;\n"
    "      -?*) ;;\n"
    "      *) break ;;\n"
    "    esac\n"
    "  done\n"
    "  ((i == n)) && [[ $cur == -* ]] && return\n"
    "  [[ $file == - ]] && return\n"
    "  out=$(tarnwick show-jobs -f \"${file/#\\~/$HOME}\" 2>/dev/null) || return\n"
    "  # bash's own word may start later (after a colon or an equals sign).\n"
    "  local pre=${cur%\"${COMP_WORDS[COMP_CWORD]}\"}\n"
    "  while IFS= read -r name; do\n"
    "    [[ -n $name && $name == \"$cur\"* ]] && COMPREPLY+=(\"${name#\"$pre\"}\")\n"
    "  done <<< \"$out\"\n"
    "}\n"
    "complete -F _tarnwick_completions tarnwick\n";

// The same walk as in bash, but zsh counts words from 1: the command word is words[2] and CURRENT
// is the word being completed. "tarnwick run -f a.yml bu" has CURRENT 5; i goes from 3 past the
// file name to 5. All job names go to compadd, which does the prefix matching itself.
const std::string_view zshCompletion =
    "#compdef tarnwick\n"
    "# zsh completion for tarnwick: the job names of the job file on the line\n"
    "# (-f FILE), else of ./tarnwick.yml; nothing when that file does not load.\n"
    "\n"
    "_tarnwick() {\n"
    "  local file=./tarnwick.yml i=2 out\n"
    "  (( CURRENT > 2 )) && case $words[2] in\n"
    "    run) i=3 ;;\n"
    "    gen) (( CURRENT == 3 )) && compadd -- bash zsh powershell; return ;;\n"
    "    show-jobs|version) return 1 ;;\n"
    "  esac\n"
    "  # Flags come before the job names, as tarnwick parses them.\n"
    "  for (( ; i < CURRENT; i++ )); do\n"
    "    case $words[i] in\n"
    "      --) (( i++ )); break ;;\n"
    "      -f|--f|-e|--e)\n"
    "        if (( i + 1 == CURRENT )); then\n"
    "          [[ $words[i] == *f ]] && _files\n"
    "          return\n"
    "        fi\n"
    "        [[ $words[i] == *f ]] && file=$words[i+1]\n"
    "        (( i++ )) ;;\n"
    "      -f=*|--f=*) file=${words[i]#*=} ;;\n"
    "      -?*) ;;\n"
    "      *) break ;;\n"
    "    esac\n"
    "  done\n"
    "  (( i == CURRENT )) && [[ $PREFIX == -* ]] && return 1\n"
    "  [[ $file == - ]] && return 1\n"
    "  out=$(tarnwick show-jobs -f \"${file/#\\~/$HOME}\" 2>/dev/null) || return 1\n"
    "  compadd -- ${(f)out}\n"
    "}\n"
    "\n"
    "# Loaded from fpath, this file is the completion function's first call;\n"
    "# sourced, it registers the function.\n"
    "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
    "  _tarnwick \"$@\"\n"
    "else\n"
    "  compdef _tarnwick tarnwick\n"
    "fi\n";

// PowerShell wants CR LF between lines.
const std::string_view powershellCompletion =
    "# PowerShell completion for tarnwick: the job names of the job file on the line\r\n"
    "# (-f FILE), else of ./tarnwick.yml; nothing when that file does not load.\r\n"
    "Register-ArgumentCompleter -CommandName tarnwick -Native -ScriptBlock {\r\n"
    "    param($wordToComplete, $commandAst, $cursorPosition)\r\n"
    "    # The words before the one being completed.\r\n"
    "    $words = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |\r\n"
    "        ForEach-Object { $_.ToString() })\r\n"
    "    if ($words.Count -gt 1 -and $words[1] -in 'gen', 'show-jobs', 'version') { return }\r\n"
    "    if ($words.Count -gt 1 -and $words[-1] -in '-f', '--f', '-e', '--e') { return }\r\n"
    "    $file = './tarnwick.yml'\r\n"
    "    for ($i = 1; $i -lt $words.Count; $i++) {\r\n"
    "        $w = $words[$i]\r\n"
    "        if ($w -in '-f', '--f' -and $i + 1 -lt $words.Count) { $file = $words[++$i] }\r\n"
    "        elseif ($w -like '-f=*' -or $w -like '--f=*') { $file = $w.Substring($w.IndexOf('=') + 1) }\r\n"
    "        elseif ($w -in '-e', '--e') { $i++ }\r\n"
    "        elseif ($w -eq '--' -or ($w -notlike '-*' -and $w -ne 'run')) { break }\r\n"
    "    }\r\n"
    "    if ($file -eq '-') { return }\r\n"
    "    # A native command's output arrives as one string per line.\r\n"
    "    $jobs = @(tarnwick show-jobs -f $file 2>$null)\r\n"
    "    if ($LASTEXITCODE -ne 0) { return }\r\n"
    "    $jobs | Where-Object { $_ -and $_.StartsWith($wordToComplete, [StringComparison]::Ordinal) } |\r\n"
    "        ForEach-Object { [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }\r\n"
    "}";

namespace {

// Where the script goes: standard output, or the file named by -o.
class ScriptOutput {
public:
    ScriptOutput(Console& console) : console_(console) {}
    ~ScriptOutput() {
        // Only a file that Write never reached is still open: nothing was
        // written to lose, and Write itself reports a failed close.
        if (file_) (void)std::fclose(file_);
    }
    // On failure file_ stays null, and Write would then go to standard output, so the caller must
    // stop when this returns false.
    bool Create(const std::string& path) {
        // Binary mode keeps the line ends exactly as the constants have them: LF for bash and zsh,
        // CR LF for PowerShell, on Windows too.
        file_ = std::fopen(path.c_str(), "w+b");
        return file_ != nullptr;
    }
    // Good for one call per file: it closes the file, and a later call would go to standard
    // output.
    bool Write(std::string_view text) {
        if (!file_) return !console_.out.Write(text).second;
        bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
        // fclose comes first in the expression so that the file is closed even after a short
        // write. Its result counts because buffered bytes may fail to reach the disk only here.
        ok = std::fclose(file_) == 0 && ok;
        // Keeps the destructor from closing the file a second time.
        file_ = nullptr;
        return ok;
    }

private:
    Console& console_;
    // Null means standard output; otherwise owned here from Create until Write or the destructor
    // closes it.
    std::FILE* file_ = nullptr;
};

}  // namespace

void genCompletionScript(const flagLoader& loader, Console& console) {
    std::string outputFile;
    auto flags = loader([&](FlagSet& fs) {
        fs.String(&outputFile, "o", "", "output file");
        // The callback refers to the set that stores it and is called again below, after the
        // loader has returned, so the set must keep its address while flags lives.
        fs.SetUsage([&fs, &console] {
            console.out.Write("Usage: tarnwick " + ColorizeCmd("gen") + " [-o <output file>] bash|zsh|powershell\n");
            fs.PrintDefaults();
        });
    });
    // Checked before the output is opened, so a call without a shell name leaves the -o file
    // untouched.
    if (flags->Args().empty()) {
        flags->Usage();
        RequestExit(1);
    }

    ScriptOutput output(console);
    // The file exists (created or emptied) even when the shell name is then refused.
    if (!outputFile.empty() && !output.Create(outputFile)) {
        console.out.Write(tui::Red("Error creating file:" + outputFile) + "\n");
        RequestExit(1);
    }

    // Later words are ignored. Flags end at the first positional word, so "gen bash -o x" prints
    // to standard output and creates no x.
    const std::string& shell = flags->Args()[0];
    std::string_view script;
    // The match is exact, including case: "Bash" is refused.
    if (shell == "bash") script = bashCompletion;
    else if (shell == "zsh") script = zshCompletion;
    else if (shell == "powershell") script = powershellCompletion;
    else {
        console.out.Write(tui::Red("Unknown shell: " + shell) + "\n");
        RequestExit(1);
    }

    // A script that did not fully reach its file must not look like success.
    if (!output.Write(script)) {
        // When standard output itself failed, a message sent there would be lost too, so only the
        // exit status tells.
        if (!outputFile.empty()) console.out.Write(tui::Red("Error writing file:" + outputFile) + "\n");
        RequestExit(1);
    }
}

}  // namespace tw::cli
