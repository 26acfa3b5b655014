/*
 * Builds the completion scripts for bash, zsh and fish as text, from the same tables of commands
 * and options. completionScript picks one generator, which walks the commands and matches options
 * to them by the command's bit. What an option's value is, as takes sorts it, decides whether the
 * script offers files, folders, a fixed list of words or nothing. The zsh and fish scripts also
 * show help texts, shortened by brief; the bash one shows none. Table texts land inside
 * single-quoted shell strings, so names, value words and choices must hold no single quote.
 */
#include "cli/completions.h"

#include <string_view>
#include <vector>

#include "cli/options.h"

namespace lumaq::cli {
namespace {

enum class Takes { Nothing, File, Folder, Choice, Other };

// The order of the tests matters: an option with choices is a Choice whatever its placeholder
// says, and only then is the placeholder compared, exactly, with "FILE" and "DIR". A placeholder
// such as "N" gives Other.
Takes takes(const OptionEntry& o) {
    if (!o.value) {
        return Takes::Nothing;
    }
    if (o.choices) {
        return Takes::Choice;
    }
    const std::string_view v = o.value;
    return v == "FILE" ? Takes::File : v == "DIR" ? Takes::Folder : Takes::Other;
}

// The help's first clause, without the characters the shells' quoting would take.
std::string brief(const char* help) {
    std::string text = help;
    // Cutting at a colon also keeps zsh's 'name:description' entries to a single separator. The
    // cut can leave a space behind, as in "quality (1 to 100)", which the loop below removes.
    const std::size_t end = text.find_first_of(";(:");
    if (end != std::string::npos) {
        text.resize(end);
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    std::string out;
    for (const char c : text) {
        if (c != '\'' && c != '[' && c != ']' && c != '\\' && c != '"' && c != '$' && c != '`') {
            out += c;
        }
    }
    return out;
}

// The pointers lead into what optionTable() returns, so that table must outlive them. An option
// whose mask has several bits set turns up under each of those commands, in table order.
std::vector<const OptionEntry*> optionsOf(unsigned command) {
    std::vector<const OptionEntry*> out;
    for (const OptionEntry& o : optionTable()) {
        if ((o.commands & command) != 0) {
            out.push_back(&o);
        }
    }
    return out;
}

// The script first looks for the command among the words before the cursor, and offers the command
// names while there is none. After that, the previous word decides: if it is an option that takes
// a value, only that value is completed; otherwise options or files are offered.
std::string bash() {
    std::string s =
        "# bash completion for lumaq-cli\n"
        "_lumaq_cli() {\n"
        "    local cur prev words cword\n"
        "    _init_completion || return\n"
        "    local command= i\n"
        "    for ((i = 1; i < cword; i++)); do\n"
        "        case ${words[i]} in\n";
    std::string names;
    for (const CommandSpec& c : commandTable()) {
        names += (names.empty() ? "" : " ") + std::string(c.name);
    }
    // The same names are needed twice: separated by spaces as compgen's word list, and by "|" as a
    // case pattern, so "save convert" becomes "save|convert". A command name with a space in it
    // would break both.
    std::string alternatives = names;
    for (char& c : alternatives) {
        c = c == ' ' ? '|' : c;
    }
    s += "        " + alternatives +
         ") command=${words[i]}; break ;;\n"
         "        esac\n"
         "    done\n"
         "    if [[ -z $command ]]; then\n"
         "        COMPREPLY=($(compgen -W '" +
         names +
         " --help --version' -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    local options=\n"
         "    case $command in\n";
    for (const CommandSpec& c : commandTable()) {
        std::string words, file, folder, other;
        std::vector<std::pair<std::string, std::string>> choices;
        for (const OptionEntry* o : optionsOf(c.bit)) {
            std::string spellings = o->name;
            if (o->letter) {
                spellings += std::string(" -") + o->letter;
            }
            words += (words.empty() ? "" : " ") + spellings;
            std::string pattern = o->name;
            if (o->letter) {
                pattern += std::string("|-") + o->letter;
            }
            // Choice and Nothing also bind to `other` here, but the branches below leave the list
            // alone for them.
            std::string& list = takes(*o) == Takes::File     ? file
                                : takes(*o) == Takes::Folder ? folder
                                                             : other;
            if (takes(*o) == Takes::Choice) {
                choices.emplace_back(pattern, o->choices());
            } else if (takes(*o) != Takes::Nothing) {
                list += (list.empty() ? "" : "|") + pattern;
            }
        }
        s += "    " + std::string(c.name) + ")\n        case $prev in\n";
        // Each arm is written only when it has a pattern, as a bare ")" would be a syntax error in
        // bash.
        if (!file.empty()) {
            s += "            " + file + ") _filedir; return ;;\n";
        }
        if (!folder.empty()) {
            s += "            " + folder + ") _filedir -d; return ;;\n";
        }
        for (const auto& [spelling, values] : choices) {
            s += "            " + spelling + ") COMPREPLY=($(compgen -W '" + values +
                 "' -- \"$cur\")); return ;;\n";
        }
        if (!other.empty()) {
            // Returning with no candidates keeps file names from being offered where, say, a
            // number is expected.
            s += "            " + other + ") return ;;\n";
        }
        s += "        esac\n        options='" + words + "' ;;\n";
    }
    s += "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    _filedir\n"
         "}\n"
         "complete -F _lumaq_cli lumaq-cli\n";
    return s;
}

// The tail of an _arguments spec, ":message:action". The blank action for Other shows the message
// without offering matches; an option without a value gets no tail at all.
std::string zshAction(const OptionEntry& o) {
    switch (takes(o)) {
        case Takes::File:
            return ":" + std::string(o.value) + ":_files";
        case Takes::Folder:
            return ":" + std::string(o.value) + ":_files -/";
        case Takes::Choice:
            return ":" + std::string(o.value) + ":(" + o.choices() + ")";
        case Takes::Other:
            return ":" + std::string(o.value) + ": ";
        case Takes::Nothing:
            break;
    }
    return "";
}

std::string zsh() {
    std::string s =
        "#compdef lumaq-cli\n"
        "# zsh completion for lumaq-cli\n"
        "_lumaq-cli() {\n"
        "    local -a commands\n"
        "    commands=(\n";
    for (const CommandSpec& c : commandTable()) {
        s += "        '" + std::string(c.name) + ":" + brief(c.summary) + "'\n";
    }
    // Shifting the words and lowering CURRENT makes the command the first word, which is where
    // _arguments expects a command's name.
    s += "    )\n"
         "    if (( CURRENT == 2 )); then\n"
         "        _describe -t commands 'lumaq-cli command' commands\n"
         "        compadd -- --help --version\n"
         "        return\n"
         "    fi\n"
         "    local command=$words[2]\n"
         "    shift words\n"
         "    (( CURRENT-- ))\n"
         "    case $command in\n";
    for (const CommandSpec& c : commandTable()) {
        s += "    " + std::string(c.name) + ")\n        _arguments -s \\\n";
        for (const OptionEntry* o : optionsOf(c.bit)) {
            const std::string text = "[" + brief(o->help) + "]" + zshAction(*o);
            // In zsh's specs "=" lets the value follow in the same word after an equals sign or as
            // the next word, and "+" does the same for a letter with the value joined on.
            const std::string longForm = std::string(o->name) + (o->value ? "=" : "");
            if (o->letter) {
                const std::string shortForm = std::string("-") + o->letter + (o->value ? "+" : "");
                // The bracketed pair stops one spelling being offered once the other is used. The
                // braces stand outside the quotes so that zsh expands them into two specs: -q and
                // --quality with value N give '(-q --quality)'{-q+,--quality=}'[...]:N: '.
                s += "            '(-" + std::string(1, o->letter) + " " + o->name + ")'{" +
                     shortForm + "," + longForm + "}'" + text + "' \\\n";
            } else {
                s += "            '" + longForm + text + "' \\\n";
            }
        }
        s += "            '*:file:_files' ;;\n";
    }
    s += "    esac\n"
         "}\n"
         "_lumaq-cli \"$@\"\n";
    return s;
}

// File names are switched off for the whole program at the start and back on by the last line,
// once a command has been typed. Options go the other way round from bash and zsh: one line per
// option, naming the commands that take it.
std::string fish() {
    std::string s =
        "# fish completion for lumaq-cli\n"
        "complete -c lumaq-cli -f\n";
    std::string names;
    for (const CommandSpec& c : commandTable()) {
        names += (names.empty() ? "" : " ") + std::string(c.name);
        s += "complete -c lumaq-cli -n __fish_use_subcommand -a " + std::string(c.name) + " -d '" +
             brief(c.summary) + "'\n";
    }
    s += "complete -c lumaq-cli -n __fish_use_subcommand -l help -s h -d 'show the help'\n";
    s += "complete -c lumaq-cli -n __fish_use_subcommand -l version -d 'show the version'\n";
    for (const OptionEntry& o : optionTable()) {
        std::string in;
        for (const CommandSpec& c : commandTable()) {
            if ((o.commands & c.bit) != 0) {
                in += " " + std::string(c.name);
            }
        }
        s += "complete -c lumaq-cli -n '__fish_seen_subcommand_from" + in + "' -l " +
             std::string(o.name).substr(2);
        // The name above lost its leading "--", as fish's -l wants it bare; substr throws for a
        // name shorter than two characters.
        if (o.letter) {
            s += std::string(" -s ") + o.letter;
        }
        switch (takes(o)) {
            case Takes::File:
                // -r asks for a value and -F allows files despite the general -f; -x, used below,
                // asks for a value and keeps files out.
                s += " -r -F";
                break;
            case Takes::Folder:
                s += " -x -a '(__fish_complete_directories)'";
                break;
            case Takes::Choice:
                s += " -x -a '" + o.choices() + "'";
                break;
            case Takes::Other:
                s += " -x";
                break;
            case Takes::Nothing:
                break;
        }
        s += " -d '" + brief(o.help) + "'\n";
    }
    s += "complete -c lumaq-cli -n '__fish_seen_subcommand_from " + names + "' -F\n";
    return s;
}

}  // namespace

std::string completionScript(const std::string& shell) {
    return shell == "bash" ? bash() : shell == "zsh" ? zsh() : shell == "fish" ? fish() : "";
}

}  // namespace lumaq::cli
