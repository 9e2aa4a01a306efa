// duplikator2-cli: the clone job driven from a terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Clishared.h"
#include "cli/Commandline.h"
#include "engine/Cloneinterfaceutil.h"

namespace d2cli {
// Declared by hand, so the parameters have to be kept in step with the definition; a difference
// would show up only when linking.
int CommandVdmExport(const Options& options);  // cli/Vdmexportcommand.cpp
}

namespace {

// One string for both the help output and the bare call. It is plain text kept by hand: a new
// command, option or exit status has to be added here as well as in the code that handles it. It
// is written with fputs, so a percent sign in it would need no doubling.
const char kUsage[] =
    "duplikator2-cli - clone a whole disk onto another, FAT and NTFS volumes rebuilt packed\n"
    "\n"
    "Usage:\n"
    "  duplikator2-cli clone SOURCE TARGET [--exclude N:PATH]... [--results DIR]\n"
    "                        [--target-size BYTES] [--force] [--verify]\n"
    "                        [--trim | --no-trim] [--rescue] [--yes] [--quiet]\n"
    "  duplikator2-cli verify SOURCE TARGET [--exclude N:PATH]...\n"
    "  duplikator2-cli plan SOURCE TARGET [--exclude N:PATH]... [--force]\n"
    "  duplikator2-cli plan SOURCE --target-size BYTES [--exclude N:PATH]... [--force]\n"
    "  duplikator2-cli ls SOURCE N:PATH [--sizes] [--exclude N:PATH]...\n"
    "  duplikator2-cli list\n"
    "  duplikator2-cli info DEVICE\n"
    "  duplikator2-cli info --report FILE\n"
    "  duplikator2-cli vdm-export DETAILS.VDM OUT.img\n"
    "  duplikator2-cli --help | --version\n"
    "\n"
    "SOURCE and TARGET are disk image files or whole-disk devices (Windows:\n"
    "\\\\.\\PhysicalDriveN). The source is only read. A missing TARGET file is\n"
    "created sparse with --target-size; an existing one is used at its size.\n"
    "info prints what DEVICE is and what its drive answers (identity, solid\n"
    "state, health, USB bridge); queries it does not answer are named.\n"
    "info --report writes the device information report of the whole machine\n"
    "(UTF-16 text, as a clone with errors leaves it in its result folder).\n"
    "verify reads TARGET back and compares it with SOURCE: each copied file's\n"
    "size, content, times and attributes, excluded entries absent, partitions\n"
    "copied whole byte by byte, the partition count and types. One line per\n"
    "mismatch; exit 1 when there is one. Boot files the clone rewrites (BCD,\n"
    "the SYSTEM hive, ReAgent.xml) are checked present only.\n"
    "vdm-export writes the sectors recorded in a result folder's Duplikator2.VDM\n"
    "into a new sparse raw disk image; sectors not recorded read as zeros.\n"
    "\n"
    "  --exclude N:PATH   leave the file or folder PATH of partition N (1 = first\n"
    "                     partition of the table) out of the clone; N:/ leaves\n"
    "                     the whole partition out\n"
    "  --results DIR      where the result folder with the log goes (default:\n"
    "                     the desktop folder, else the current folder)\n"
    "  --force            clone an NTFS partition that holds a hibernated or Fast\n"
    "                     Startup Windows session (refused otherwise): its\n"
    "                     hiberfil.sys is left out, so the clone starts fresh\n"
    "  --trim             after a successful clone, hand every target sector the\n"
    "                     clone did not write back to the device (discard/TRIM;\n"
    "                     a device without it is left as it is). On an image\n"
    "                     file this is the default: those ranges become holes\n"
    "                     that read as zeros\n"
    "  --no-trim          leave the unwritten target space as it was, also on an\n"
    "                     image file\n"
    "  --rescue           clone a failing source: a read that fails is retried\n"
    "                     in smaller pieces down to single sectors; sectors that\n"
    "                     still fail become zeros on the target and are listed\n"
    "                     in BadSectors.txt in the result folder (the run ends\n"
    "                     with errors). Without it a failed read fails the clone\n"
    "  --yes              do not ask before overwriting the target\n"
    "  --quiet            no progress display\n"
    "  --verify           clone: verify the target after a completed clone\n"
    "  --sizes            ls: show each folder with the bytes of its files\n"
    "\n"
    "Exit status: 0 clone completed, 1 finished with errors (result folder kept),\n"
    "2 aborted, 3 refused before anything was written, 64 usage error.\n";

}  // namespace

// Help and version are answered first, then the options are parsed, the clone interface is created
// and one command runs. The command's return value becomes the exit status of the process.
int main(int argc, char** argv) {
  // Has to live until the end of main: on Windows the constructor switches the console to UTF-8
  // and the destructor sets the former code page back. As the first local it is destroyed last,
  // and leaving main by return, not by exit(), is what lets the destructor run.
  const d2cli::Utf8Terminal terminal;
  // Used in place of argv from here on, because on Windows the list is taken from the wide command
  // line and keeps file names that argv cannot hold. Entry 0 is the program, so the command is
  // entry 1.
  const std::vector<std::string> args = d2cli::CommandLineArguments(argc, argv);
  // A call without a command is an error, so the usage goes to stderr and standard output stays
  // empty for a pipe.
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return d2cli::kExitUsage;
  }
  const std::string command = args[1];
  // Answered before the options are parsed, so whatever follows the word is ignored, and before
  // the clone interface exists. Asked-for help goes to stdout and counts as success.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("duplikator2-cli 0.1.0");
    return 0;
  }
  d2cli::Options options;
  // Parsing starts at index 2, behind the program and the command: in "verify a.img b.img" that is
  // a.img. How many positional arguments are needed differs by command, so the commands check the
  // count themselves.
  if (!d2cli::ParseOptions(args, 2, &options)) return d2cli::kExitUsage;
  // Created once here so that the commands run between this call and DestroyCloneInterface. A
  // return added between the two would skip the teardown.
  if (!d2::CreateCloneInterface()) {
    d2cli::Complain("Memory allocation failed.");
    return d2cli::kExitRefused;
  }
  // The unknown command branch only prints its message and leaves this value as the status.
  int status = d2cli::kExitUsage;
  // An unknown command is noticed only here, after the options, so with a bad option as well it is
  // the option that ends the run.
  if (command == "clone")
    status = d2cli::CommandClone(options);
  else if (command == "plan")
    status = d2cli::CommandPlan(options);
  else if (command == "ls")
    status = d2cli::CommandLs(options);
  else if (command == "list")
    status = d2cli::CommandList(options);
  else if (command == "info")
    status = d2cli::CommandInfo(options);
  else if (command == "verify")
    status = d2cli::CommandVerify(options);
  else if (command == "vdm-export")
    status = d2cli::CommandVdmExport(options);
  else
    d2cli::Complain("unknown command '" + command + "' (see --help)");
  d2::DestroyCloneInterface();
  return status;
}
