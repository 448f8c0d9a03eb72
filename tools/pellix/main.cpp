// pellix: encode, decode, inspect, verify and benchmark PellixLossless images. Decoding always goes
// through the loaded module, as a host's would.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "formats/netpbm.h"
#include "toolerror.h"

namespace {

constexpr const char* kUsage = R"(usage: pellix COMMAND [OPTIONS]

commands:
  decode IN.plx [--reference MASK.pbm] -o OUT.pgm [--threads N] [--chunk-size BYTES] [--buffer-size BYTES]
      decode every strip through the module; mode 1 needs no reference
  encode IN.pgm (--reference MASK.pbm | --threshold T | --mode 1) -o OUT.plx [--strip-rows R]
         [--mask-out MASK.pbm] [--exact]
      quantise to the mode's 64 levels and compress in strips of R rows (a multiple of 32, default 512)
  info IN.plx
      geometry, mode, strips, code-table sizes and bits per pixel
  verify IN.pgm (same options as encode, without -o)
      encode and decode in memory through the module; exit 0 only when they match
  bench IN.pgm [--mode 0|1] [--peers] [--repetitions N]
      decoding speed of this module (and of other lossless codecs with --peers)

common options:
  -h, --help       this text            --version   the version
  -q, --quiet      no messages          -v          more messages
  --module PATH    the module to load (default: beside this program)
  "-" stands for standard input or output.

exit codes: 0 success, 1 bad input, 2 usage error
)";

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.empty()) throw PellixTool::UsageError("no command given (try pellix --help)");
        const std::string command = arguments.front();
        if (command == "-h" || command == "--help" || command == "help") {
            std::cout << kUsage;
            return PellixTool::kExitOk;
        }
        if (command == "--version") {
            std::cout << "pellix " << PellixTool::kVersion << "\n";
            return PellixTool::kExitOk;
        }
        arguments.erase(arguments.begin());
        for (const std::string& argument : arguments) {
            if (argument == "-h" || argument == "--help") {
                std::cout << kUsage;
                return PellixTool::kExitOk;
            }
        }
        if (command == "decode") return PellixTool::RunDecode(arguments);
        if (command == "encode") return PellixTool::RunEncode(arguments);
        if (command == "info") return PellixTool::RunInfo(arguments);
        if (command == "verify") return PellixTool::RunVerify(arguments);
        if (command == "bench") return PellixTool::RunBench(arguments);
        throw PellixTool::UsageError("unknown command '" + command + "' (try pellix --help)");
    } catch (const PellixTool::ToolError& error) {
        std::cerr << "pellix: " << error.what() << "\n";
        if (error.Code() == PellixTool::kExitUsage)
            std::cerr << "usage: pellix COMMAND [OPTIONS]; pellix --help\n";
        return error.Code();
    } catch (const std::bad_alloc&) {
        std::cerr << "pellix: out of memory\n";
        return PellixTool::kExitBadInput;
    } catch (const std::exception& error) {
        std::cerr << "pellix: " << error.what() << "\n";
        return PellixTool::kExitBadInput;
    }
}
