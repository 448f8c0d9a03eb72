// pellix: encode, decode, inspect, verify and benchmark PellixLossless images. Decoding always goes
// through the loaded module, as a host's would.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commandline.h"
#include "commands.h"
#include "outputfile.h"
#include "processheap.h"
#include "quarto/errors.h"
#include "stripdecoder.h"
#include "toolerror.h"

namespace {

// Runs the one command named by the first argument and turns its outcome into the process's exit
// code. Run answers help and version requests itself and passes the remaining arguments to the
// command's function, whose return value becomes the exit code. Failures travel as exceptions up
// to main, where each kind is printed on stderr and given its code. The heap and the signal
// handlers are set up before Run, so they are ready when a command starts its work.
constexpr const char* kUsage = R"(usage: pellix COMMAND [OPTIONS]

commands:
  decode IN.plx [--reference MASK.pbm] -o OUT.pgm|OUT.png [--levels] [--threads N]
         [--chunk-size BYTES] [--buffer-size BYTES] [--max-pixels N] [--no-check]
      decode every strip through the module, N strips at a time (default: one per core); a mode-0
      image needs its reference image, mode 1 none; nothing is written to OUT when decoding fails;
      images above N pixels (default 2^30) are refused; --no-check skips the file's CRCs, the
      reference image's digest and the check that each strip's data ends with its last row;
      --levels writes the 64 levels themselves (PGM of maxval 63)
  decode IN.plx... --out-dir DIR [--format pgm|png] [decode options]
      decode many files into DIR/NAME.pgm (or .png); a mode-0 file takes NAME.pbm beside it
      unless --reference gives one for all
  encode IN.pgm (--reference MASK.pbm | --threshold T | --mode 1) -o OUT.plx [--strip-rows R]
         [--mask-out MASK.pbm|MASK.png] [--exact] [--grey] [--container 1|2] [--threads N]
      quantise to the mode's 64 levels (ties to the lower level), say the largest change, and
      compress in strips of R rows (a multiple of 32, default 512), N at a time (default: one per
      core); --threshold T makes the reference image from the picture itself (pixels below T are
      black) and --mask-out writes it; --exact refuses an image the levels do not hold exactly; IN
      is PGM (maxval 255, or 63 for the levels themselves) or PNG (8-bit grey; --grey converts
      others); the PLX container is version 2 (with CRCs) unless --container 1
  encode IN.pgm... --out-dir DIR (--reference MASK.pbm | --threshold T | --mode 0 | --mode 1)
      encode many files into DIR/NAME.plx; --threshold writes each mask to DIR/NAME.pbm, --mode 0
      alone takes each input's mask from NAME.pbm beside it
  info IN.plx
      geometry, mode, the container's checks, strips, code-table sizes and bits per pixel
  verify IN.pgm (--reference MASK.pbm | --threshold T | --mode 1) [--strip-rows R] [--exact]
         [--plx FILE.plx] [--threads N] [--chunk-size BYTES] [--buffer-size BYTES] [--no-check]
      encode in memory (or take FILE.plx), decode through the module and compare with IN.pgm
      quantised to the mode's levels; exit 0 only when they match
  bench IN.pgm [--mode 0|1] [--peers] [--repetitions N]
      decoding speed of this module (and of other lossless codecs with --peers)

common options:
  -h, --help       this text            --version   the version
  -q, --quiet      no messages          -v          more messages
  --module PATH    the module to load (default: beside this program)
  "-" stands for standard input or output, once each; "--" ends the options. Inputs are told apart
  by their first bytes (PGM, PBM or PNG), outputs by their names (".png" writes PNG, others Netpbm).
  An output is never one of the inputs; an existing output without write permission is kept.

exit codes: 0 success, 1 bad input, 2 usage error (a batch exits 1 when any file failed)
)";

// Takes the arguments by value, without the program's name, because it removes the command word
// before passing them on.
int Run(std::vector<std::string> arguments) {
    // Must come first: front() of an empty vector is undefined.
    if (arguments.empty()) throw PellixTool::UsageError("no command given");
    // A copy, not a reference, since the erase below shifts the elements while `command` is still
    // compared afterwards.
    const std::string command = arguments.front();
    // Thrown rather than printed here, so that every request for help ends in the same handler in
    // main. Only the first argument is looked at: in "decode --help" the option goes to RunDecode.
    if (command == "-h" || command == "--help" || command == "help") throw PellixTool::HelpRequest{};
    // Answered before any command is chosen; arguments after it are ignored.
    if (command == "--version") {
        std::cout << "pellix " << PellixTool::kVersion << "\n";
        return PellixTool::kExitOk;
    }
    // From here on the vector holds only the command's own options and files.
    arguments.erase(arguments.begin());
    if (command == "decode") return PellixTool::RunDecode(arguments);
    if (command == "encode") return PellixTool::RunEncode(arguments);
    if (command == "info") return PellixTool::RunInfo(arguments);
    if (command == "verify") return PellixTool::RunVerify(arguments);
    if (command == "bench") return PellixTool::RunBench(arguments);
    // An option placed before the command ends here too: "pellix -q decode" reports the unknown
    // command '-q'.
    throw PellixTool::UsageError("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv) {
    Host::PrepareHeapForThreads();
    // Installed before any output is opened, so that an interrupt or a termination request during
    // a command removes the temporary files listed by then.
    PellixTool::InstallSignalCleanup();
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const PellixTool::HelpRequest&) {
        // Help that was asked for is a result: it goes to standard output and exits with 0, unlike
        // a usage error.
        std::cout << kUsage;
        return PellixTool::kExitOk;
    } catch (const PellixTool::ToolError& error) {
        std::cerr << "pellix: " << error.what();
        // The hint is added for mistakes in the command line only; for a bad input file the help
        // text would not explain anything.
        if (error.Code() == PellixTool::kExitUsage) std::cerr << " (try pellix --help)";
        std::cerr << "\n";
        // The error carries its own code, so a command chooses between 1 and 2 by what it throws.
        return error.Code();
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so this handler has to stand before the general
        // one to give the plainer message.
        std::cerr << "pellix: not enough memory\n";
        return PellixTool::kExitBadInput;
    } catch (const std::exception& error) {
        // Whatever else the standard library throws, such as a file system error, counts as bad
        // input with code 1.
        std::cerr << "pellix: " << error.what() << "\n";
        return PellixTool::kExitBadInput;
    } catch (Qto::CException* e) {
        // A framework failure outside a strip's decoding: say it rather than abort.
        std::cerr << "pellix: " << Host::Narrow(e->GetText().GetText()) << "\n";
        // This exception is thrown as a pointer and released by hand, after its text has been
        // printed: `e` must not be used past this point.
        e->Delete();
        return PellixTool::kExitBadInput;
    }
}
