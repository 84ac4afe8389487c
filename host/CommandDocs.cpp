/*
 * Builds the usage texts, the roff page and the bash script as plain strings, with no output of
 * its own and no state kept between calls. Descriptions are cut into paragraphs first; the plain
 * texts are then wrapped word by word, while the roff text is escaped and its lines are left for
 * the formatter to fill. In the completion script the value name of an option, such as DIR or
 * DAYS, decides what the shell offers after it. Widths are counted in bytes, so lines with UTF-8
 * text beyond ASCII break a little early.
 */
#include "CommandDocs.h"

#include <algorithm>
#include <sstream>

namespace Halvex::Host {

namespace {

constexpr std::size_t kWidth = 79;
constexpr std::size_t kOptionColumn = 22;

// Empty text gives no paragraphs, and a separator at the very end adds no empty one. A third
// newline in a row stays at the start of the next paragraph.
std::vector<std::string> Paragraphs(const std::string& text)
{
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        paragraphs.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return paragraphs;
}

std::string OptionForm(const OptionHelp& option)
{
    return option.value.empty() ? option.name : option.name + " " + option.value;
}

// "  --name NAME         the job's name", the help wrapped beside the form.
std::string OptionLines(const OptionHelp& option)
{
    const std::string form = "  " + OptionForm(option);
    // Each wrapped line starts with 22 blanks, and the form takes the place of the first ones: "
    // --time TIME" has 13 characters, so substr(13) leaves 9 blanks before the text. The help must
    // not be empty, as Wrapped would then return nothing to cut from.
    std::string help = Wrapped(option.help, kOptionColumn);
    if (form.size() + 2 <= kOptionColumn) {
        return form + help.substr(form.size());
    }
    return form + "\n" + help;
}

std::string UsageLines(const ProgramHelp& program, const CommandHelp& command)
{
    const std::string lead = "usage: " + program.name + " " + command.name;
    // The synopsis wraps under its own start, so the alternatives line up.
    std::istringstream words(command.synopsis);
    std::string line = lead;
    std::string out;
    for (std::string word; words >> word;) {
        // The second condition keeps the first word beside the lead however long it is, since a
        // break there would leave a line without arguments. For "usage: scheduler-host create" the
        // lead, and so the indent of later lines, is 28 characters.
        if (line.size() + 1 + word.size() > kWidth && line.size() > lead.size()) {
            out += line + "\n";
            line = std::string(lead.size(), ' ');
        }
        line += " " + word;
    }
    return out + line + "\n";
}

// "  scheduler-host ...", continued with a backslash on the next line where
// it would pass the width, as a shell reads it.
std::string ExampleLines(const std::string& example)
{
    std::istringstream stream(example);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        // A quoted word with a blank in it stays whole.
        if (!words.empty() && std::count(words.back().begin(), words.back().end(), '\'') % 2 == 1) {
            // An odd count of single quotes means one is still open: "'quick" has one, so "scan'"
            // is joined to it and no line break can fall between them. Double quotes are not
            // counted.
            words.back() += " " + word;
        } else {
            words.push_back(word);
        }
    }
    std::string out;
    std::string line = " ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Room for " \" unless this is the last word.
        const std::size_t reserve = i + 1 < words.size() ? 2 : 0;
        // The create example with 'Full scan' has 74 characters after mon-fri; " --time" and the
        // two reserved would make 83, so the line ends in " \" there. A line without words is one
        // or three blanks, and the test against 4 keeps it from being broken off empty.
        if (line.size() + 1 + words[i].size() + reserve > kWidth && line.size() > 4) {
            out += line + " \\\n";
            line = "   ";
        }
        line += " " + words[i];
    }
    return out + line + "\n";
}

// roff text: a backslash written as itself, a line that would start with a
// control character kept as text, hyphens as the minus sign options use.
std::string Roff(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (const char ch : text) {
        // "\&" prints nothing but stops roff from reading the line as a request. The text's first
        // character counts as a line start too.
        if (lineStart && (ch == '.' || ch == '\'')) {
            out += "\\&";
        }
        if (ch == '\\') {
            out += "\\e";
        } else if (ch == '-') {
            out += "\\-";
        } else {
            out += ch;
        }
        lineStart = ch == '\n';
    }
    return out;
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char ch) {
        return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    });
    return text;
}

// Nothing is quoted here. The result goes between double quotes into compgen -W, so names must
// hold no blanks or characters special to the shell.
std::string ShellWords(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& word : words) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

}  // namespace

// The width includes the indent: 22 of 79 leaves 57 columns for words. Runs of blanks shrink to
// one, each returned line ends with a newline, and empty text returns an empty string.
std::string Wrapped(const std::string& text, std::size_t indent, std::size_t width)
{
    std::string out;
    std::istringstream lines(text);
    for (std::string given; std::getline(lines, given);) {
        std::istringstream words(given);
        std::string line(indent, ' ');
        bool empty = true;
        for (std::string word; words >> word;) {
            // A line without a word takes the next one whatever its length; otherwise an overlong
            // word would get a blank line before it.
            if (!empty && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line = std::string(indent, ' ');
                empty = true;
            }
            line += (empty ? "" : " ") + word;
            empty = false;
        }
        out += line + "\n";
    }
    return out;
}

std::string CommandHelpText(const ProgramHelp& program, const CommandHelp& command)
{
    std::string out = UsageLines(program, command);
    for (const auto& paragraph : Paragraphs(command.description)) {
        out += "\n" + Wrapped(paragraph, 0);
    }
    if (!command.options.empty()) {
        out += "\noptions:\n";
        for (const auto& option : command.options) {
            out += OptionLines(option);
        }
    }
    if (!command.examples.empty()) {
        out += command.examples.size() == 1 ? "\nexample:\n" : "\nexamples:\n";
        for (const auto& example : command.examples) {
            out += ExampleLines(example);
        }
    }
    return out;
}

std::string ProgramHelpText(const ProgramHelp& program)
{
    std::string out = "usage: " + program.name + " [--data DIR] COMMAND [OPTIONS]\n" + Wrapped(program.summary, 0);
    out += "\ncommands:\n";
    for (const auto& command : program.commands) {
        // Summaries line up after 17 characters: "set-password" has 12 and gets 3 blanks, and a
        // name of 15 or more still gets one. These lines are not wrapped, so a summary has room
        // for 62 characters.
        out += "  " + command.name + std::string(command.name.size() < 15 ? 15 - command.name.size() : 1, ' ') +
               command.summary + "\n";
    }
    if (!program.options.empty()) {
        out += "\noptions:\n";
        for (const auto& option : program.options) {
            out += OptionLines(option);
        }
    }
    for (const auto& paragraph : Paragraphs(program.description)) {
        out += "\n" + Wrapped(paragraph, 0);
    }
    return out;
}

std::string ManPage(const ProgramHelp& program)
{
    // Roff requests count only at the start of a line, so each piece ends with a newline. This
    // title line takes name and version unescaped, so neither may hold a double quote or a
    // backslash.
    std::string out = ".TH " + Upper(program.name) + " 1 \"\" \"" + program.name + " " + program.version +
                      "\" \"User Commands\"\n";
    out += ".SH NAME\n" + Roff(program.name) + " \\- " + Roff(program.summary) + "\n";
    out += ".SH SYNOPSIS\n.B " + Roff(program.name) + "\n[\\-\\-data DIR] COMMAND [OPTIONS]\n";
    out += ".SH DESCRIPTION\n";
    for (const auto& paragraph : Paragraphs(program.description)) {
        out += ".PP\n" + Roff(paragraph) + "\n";
    }
    if (!program.options.empty()) {
        out += ".SH OPTIONS\n";
        for (const auto& option : program.options) {
            out += ".TP\n.B " + Roff(OptionForm(option)) + "\n" + Roff(option.help) + "\n";
        }
    }
    out += ".SH COMMANDS\n";
    for (const auto& command : program.commands) {
        out += ".SS " + Roff(command.name) + "\n.B " + Roff(program.name + " " + command.name) + "\n" +
               Roff(command.synopsis) + "\n";
        for (const auto& paragraph : Paragraphs(command.description)) {
            out += ".PP\n" + Roff(paragraph) + "\n";
        }
        for (const auto& option : command.options) {
            out += ".TP\n.B " + Roff(OptionForm(option)) + "\n" + Roff(option.help) + "\n";
        }
        for (const auto& example : command.examples) {
            out += ".PP\nExample:\n.RS\n.EX\n" + Roff(example) + "\n.EE\n.RE\n";
        }
    }
    return out;
}

std::string BashCompletion(const ProgramHelp& program)
{
    std::vector<std::string> commandNames;
    std::vector<std::string> programOptions;
    for (const auto& command : program.commands) {
        commandNames.push_back(command.name);
    }
    for (const auto& option : program.options) {
        programOptions.push_back(option.name);
    }
    const std::string function = "_" + [&] {
        std::string name = program.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    }();

    std::string out = "# bash completion for " + program.name + "; written from its command table.\n";
    out += function + "()\n{\n";
    out += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    out += "    local command=\"\" i\n";
    // Finds the command before the cursor. The value of --data is stepped over, as the folder
    // would otherwise pass for the command: in "--data d list", i goes from 1 to 3 and stops at
    // list.
    out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    out += "        case \"${COMP_WORDS[i]}\" in\n";
    out += "            --data) ((i++)) ;;\n";
    out += "            -*) ;;\n";
    out += "            *) command=\"${COMP_WORDS[i]}\"; break ;;\n";
    out += "        esac\n";
    out += "    done\n";
    // What the option before the cursor takes, by the name of its value.
    std::vector<std::string> dirOptions, profileOptions, dayOptions, freeOptions;
    // The options of all commands share these lists, so one name must take the same kind of value
    // wherever it appears. Flags are left out, because the word after a flag is not its value.
    const auto sortOption = [&](const OptionHelp& option) {
        auto& list = option.value == "DIR"       ? dirOptions
                     : option.value == "PROFILE" ? profileOptions
                     : option.value == "DAYS"    ? dayOptions
                                                 : freeOptions;
        if (!option.value.empty() && std::find(list.begin(), list.end(), option.name) == list.end()) {
            list.push_back(option.name);
        }
    };
    for (const auto& option : program.options) {
        sortOption(option);
    }
    for (const auto& command : program.commands) {
        for (const auto& option : command.options) {
            sortOption(option);
        }
    }
    const auto alternatives = [](const std::vector<std::string>& names) {
        std::string joined;
        for (const auto& name : names) {
            joined += (joined.empty() ? "" : "|") + name;
        }
        return joined;
    };
    // This case comes before the one on the command, so --data completes folders on either side of
    // the command's name. A branch is written only when its list has names, as an empty pattern is
    // a bash syntax error.
    out += "    case \"$prev\" in\n";
    if (!dirOptions.empty()) {
        out += "        " + alternatives(dirOptions) + ")\n";
        out += "            COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    }
    if (!profileOptions.empty()) {
        out += "        " + alternatives(profileOptions) + ")\n";
        out += "            local IFS=$'\\n'\n";
        out += "            COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" profiles 2>/dev/null)\" -- \"$cur\"))\n";
        out += "            COMPREPLY=(\"${COMPREPLY[@]// /\\\\ }\"); return ;;\n";
    }
    if (!dayOptions.empty()) {
        out += "        " + alternatives(dayOptions) + ")\n";
        out += "            COMPREPLY=($(compgen -W \"weekdays weekend all mon-fri mon tue wed thu fri sat sun\" "
               "-- \"$cur\")); return ;;\n";
    }
    if (!freeOptions.empty()) {
        out += "        " + alternatives(freeOptions) + ")\n";
        // Returns without candidates, so that no option names are offered where a free value such
        // as a time belongs.
        out += "            return ;;\n";
    }
    out += "    esac\n";
    out += "    case \"$command\" in\n";
    out += "        \"\") COMPREPLY=($(compgen -W \"" + ShellWords(commandNames) + " " + ShellWords(programOptions) +
           "\" -- \"$cur\")) ;;\n";
    for (const auto& command : program.commands) {
        std::vector<std::string> words;
        for (const auto& option : command.options) {
            words.push_back(option.name);
        }
        // What follows help is a command's name, so the names replace its options.
        if (command.name == "help") {
            words = commandNames;
        }
        out += "        " + command.name + ") COMPREPLY=($(compgen -W \"" + ShellWords(words) + "\" -- \"$cur\")) ;;\n";
    }
    out += "    esac\n";
    out += "}\n";
    out += "complete -F " + function + " " + program.name + "\n";
    return out;
}

}  // namespace Halvex::Host
