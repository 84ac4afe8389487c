// Writes scheduler-host's man page or bash completion, from the same command
// table as its help, at build time: scheduler-host-docs man|bash-completion FILE.

#include "CommandDocs.h"
#include "CommandTable.h"

#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace Halvex::Host;
    const std::string what = argc == 3 ? argv[1] : "";
    if (what != "man" && what != "bash-completion") {
        std::cerr << "usage: scheduler-host-docs man|bash-completion FILE\n";
        return 2;
    }
    const ProgramHelp& program = ProgramDocumentation();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << (what == "man" ? ManPage(program) : BashCompletion(program));
    out.close();
    if (!out) {
        std::cerr << "scheduler-host-docs: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
