// A plain main() for the fuzz targets, built with g++ (the project's JUCE
// headers do not build with clang, which libFuzzer needs). It replays every
// corpus file, then mutates corpus entries at random (bit and byte flips,
// boundary integers, XML and RIFF tokens, splices) for a number of runs or
// seconds. The targets are built with AddressSanitizer and UBSan; a crash
// writes the input that caused it to crash-<run>.bin in the crash folder,
// which then becomes a corpus file.
//
//   fuzz_state [--seconds S] [--runs N] [--seed N] [--crash-dir DIR] CORPUS_DIR...
//
// The target defines LLVMFuzzerTestOneInput, as libFuzzer would call it.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Every input goes through runOne, which publishes its bytes and a ready-made crash file name in
// three globals, then calls the target. If the target dies, saveCurrentInput reads those globals,
// reached either from the sanitizer's death callback or from onSignal. main replays the corpus
// first and keeps it in memory; Mutator then draws on that list, read-only, to make one new input
// per run. The random generator is seeded from the command line, so the same seed over the same
// corpus gives the same sequence of inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace
{
using Bytes = std::vector<uint8_t>;

// Non-null only while the target runs, so a failure between runs leaves no crash file. It borrows
// the bytes; whoever calls runOne must keep them alive until it returns.
const uint8_t* currentData = nullptr;
size_t currentSize = 0;
// Filled in by runOne before the target is called, because building a string with snprintf inside
// a signal handler is not allowed.
char crashPath[4096] = "crash.bin";

// Async-signal-safe: only open, write and close.
void saveCurrentInput()
{
    if (currentData == nullptr)
        return;
    const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
    // On an error it gives up and keeps what was written.
    size_t done = 0;
    while (done < currentSize)
    {
        const ssize_t w = ::write(fd, currentData + done, currentSize - done);
        if (w <= 0)
            break;
        done += (size_t) w;
    }
    ::close(fd);
    static const char note[] = "fuzz: the input that failed is saved as the crash file\n";
    (void) !::write(2, note, sizeof note - 1);
}

// Saves the input, then puts the default action back and raises the signal again, so the process
// still ends with that signal and the caller sees a failure rather than a normal exit.
void onSignal(int sig)
{
    saveCurrentInput();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, which
// main still adds to the corpus as an empty input.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Turns one command-line path into a list of files. A regular file stands for itself, a folder
// gives its entries without descending into subfolders, and a path that cannot be opened gives an
// empty list with no message.
std::vector<std::string> listFiles(const std::string& dir)
{
    std::vector<std::string> files;
    struct stat st
    {
    };
    if (::stat(dir.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return { dir };
    if (DIR* d = ::opendir(dir.c_str()))
    {
        // Skips names that start with a dot, which covers "." and ".." as well as hidden files.
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    // readdir returns entries in no fixed order. The mutator picks corpus entries by index, so
    // without sorting the same seed could give different inputs on another machine.
    std::sort(files.begin(), files.end());
    return files;
}

void runOne(const Bytes& input, long run, const std::string& crashDir)
{
    // The folder must exist already, since saving opens the file but creates no directories. Run 0
    // means a corpus replay, so a failure there is written to crash-0.bin whichever corpus file
    // caused it.
    std::snprintf(crashPath, sizeof crashPath, "%s/crash-%ld.bin", crashDir.c_str(), run);
    currentData = input.data();
    currentSize = input.size();
    // An empty vector may return a null data pointer. The target gets a valid pointer with size 0
    // instead, so it need not handle null.
    LLVMFuzzerTestOneInput(input.empty() ? reinterpret_cast<const uint8_t*>("") : input.data(), input.size());
    currentData = nullptr;
}

class Mutator
{
public:
    explicit Mutator(uint32_t seed) : rng(seed) {}

    // Works on a copy of one random corpus entry and applies one to four edits to it, so the
    // corpus itself does not change. The corpus must not be empty, as index 0 is read even then;
    // main makes sure of that.
    Bytes mutate(const std::vector<Bytes>& corpus)
    {
        Bytes b = corpus[pick(corpus.size())];
        const int steps = 1 + (int) pick(4);
        for (int s = 0; s < steps; ++s)
            once(b, corpus);
        // The cap of 1 MiB is applied after the edits. One repeat step can add at most 200 copies
        // of 128 bytes, 25600 bytes, so the buffer stays moderate in between.
        if (b.size() > 1 << 20)
            b.resize(1 << 20);
        return b;
    }

private:
    std::mt19937 rng;
    // Gives a uniform index from 0 to n - 1. For n = 0 it returns 0 without drawing a number,
    // because the distribution's upper bound n - 1 would wrap around.
    size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    void once(Bytes& b, const std::vector<Bytes>& corpus)
    {
        static const char* const kTokens[] = {
            "<",
            ">",
            "/>",
            "</",
            "\"",
            "'",
            "=",
            "&",
            "&amp;",
            "&#0;",
            "&#x110000;",
            "<!--",
            "-->",
            "<![CDATA[",
            "]]>",
            "<?",
            "?>",
            "<!DOCTYPE",
            "PARAMETERS",
            "PARAM",
            " id=\"",
            " value=\"",
            "version=\"2\"",
            "nan",
            "inf",
            "1e300",
            "-1e300",
            "99999999999999999999",
            "\xff",
            "\xc0\xaf",
            "\xed\xa0\x80",
            "RIFF",
            "RF64",
            "WAVE",
            "fmt ",
            "data",
            "ds64",
            "fact",
            "\xff\xff\xff\xff",
            "\x00\x00\x00\x80",
            "\xfe\xff",
        };
        static const uint32_t kInts[] = { 0,          1,           2,           3,           4,          7,
                                          8,          12,          16,          20,          24,         32,
                                          44,         0x7f,        0x80,        0xff,        0xffff,     0x10000,
                                          0x7fffffff, 0x80000000u, 0xfffffff0u, 0xfffffffcu, 0xffffffffu };
        // The + 1 lets the position fall just past the last byte, so insertions can append and an
        // empty buffer still works. Cases that overwrite must therefore check the bounds
        // themselves.
        const size_t at = pick(b.size() + 1);
        // Draws 0 to 8; 8 has no case label of its own and lands in default.
        switch (pick(9))
        {
            case 0:
                if (!b.empty())
                    b[pick(b.size())] ^= (uint8_t) (1u << pick(8));
                break;
            case 1:
                if (!b.empty())
                    b[pick(b.size())] = (uint8_t) pick(256);
                break;
            case 2:
            {
                const uint32_t v = kInts[pick(std::size(kInts))];
                // Writes the integer low byte first, as RIFF size fields are stored: 0x10000
                // becomes 00 00 01 00. Near the end of the buffer the bytes that do not fit are
                // dropped, so the length stays the same.
                for (int k = 0; k < 4 && at + (size_t) k < b.size(); ++k)
                    b[at + (size_t) k] = (uint8_t) (v >> (8 * k));
                break;
            }
            case 3:
            {
                const char* t = kTokens[pick(std::size(kTokens))];
                b.insert(b.begin() + (long) at, t, t + std::strlen(t));
                break;
            }
            case 4:
            {
                // Removes up to 64 bytes but not past the end: with 10 bytes and at = 8, at most 2
                // go. With at equal to the size, nothing is erased.
                const size_t n = std::min(b.size() - std::min(at, b.size()), pick(64) + 1);
                b.erase(b.begin() + (long) at, b.begin() + (long) (at + n));
                break;
            }
            case 5:
            {
                if (b.empty())
                    break;
                const size_t from = pick(b.size()), n = std::min(b.size() - from, pick(128) + 1);
                // The piece is copied out first, since inserting a vector's own range into itself
                // would use iterators that the insertion invalidates.
                Bytes piece(b.begin() + (long) from, b.begin() + (long) (from + n));
                // Half the time this makes one or two copies, otherwise 1 to 200, so both small
                // repeats and long runs of the same element occur.
                const int copies = 1 + (int) pick(pick(2) == 0 ? 2 : 200);
                for (int k = 0; k < copies; ++k)
                    b.insert(b.begin() + (long) std::min(at, b.size()), piece.begin(), piece.end());
                break;
            }
            case 6:
            {
                const Bytes& other = corpus[pick(corpus.size())];
                if (other.empty())
                    break;
                const size_t from = pick(other.size()), n = std::min(other.size() - from, pick(256) + 1);
                // Splices up to 256 bytes of another entry in at the position. The source is in
                // the corpus and b is a separate copy, so the ranges cannot overlap even when the
                // same entry is picked.
                b.insert(b.begin() + (long) at, other.begin() + (long) from, other.begin() + (long) (from + n));
                break;
            }
            case 7:
                // Cuts the tail off. The position is at most the size, so this does not grow the
                // buffer, and it may leave it empty.
                b.resize(at);
                break;
            default:
            {
                const char* t = kTokens[pick(std::size(kTokens))];
                // Overwrites in place, where case 3 inserts: the length and the offsets of later
                // bytes stay as they were, and a token that reaches the end is cut short.
                for (size_t k = 0; t[k] != 0 && at + k < b.size(); ++k)
                    b[at + k] = (uint8_t) t[k];
                break;
            }
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    double seconds = 0;
    long runs = 0;
    uint32_t seed = 1;
    std::string crashDir = ".";
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--seconds" && hasValue)
            seconds = std::atof(argv[++i]);
        else if (a == "--runs" && hasValue)
            runs = std::atol(argv[++i]);
        else if (a == "--seed" && hasValue)
            seed = (uint32_t) std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--crash-dir" && hasValue)
            crashDir = argv[++i];
        else if (a.rfind("--", 0) == 0)
        {
            std::fprintf(stderr, "usage: %s [--seconds S] [--runs N] [--seed N] [--crash-dir DIR] CORPUS_DIR...\n",
                         argv[0]);
            return 2;
        }
        else
            dirs.push_back(a);
    }
    // The symbol is declared weak, so its address is null when no sanitizer runtime is linked, and
    // calling it then would jump to null.
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback(saveCurrentInput);
    // SIGABRT belongs here because targets report a broken promise with std::abort, which has to
    // save the input as well.
    for (const int sig : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        std::signal(sig, onSignal);

    std::vector<Bytes> corpus;
    for (const auto& d : dirs)
        for (const auto& f : listFiles(d))
        {
            corpus.push_back(readFile(f));
            runOne(corpus.back(), 0, crashDir);
        }
    if (corpus.empty())
    {
        std::fprintf(stderr, "fuzz: no corpus files\n");
        return 2;
    }
    std::printf("fuzz: %zu corpus files replayed\n", corpus.size());

    Mutator mutator(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;; ++done)
    {
        // A positive run count decides alone, and the seconds are then ignored. With neither
        // option given, the time test below is true at once (0 runs, elapsed >= 0), so only the
        // corpus is replayed.
        if (runs > 0 && done >= runs)
            break;
        // The clock is read once in 64 runs to keep its cost out of the loop, so a timed session
        // may overrun by up to 63 inputs.
        if ((done & 63) == 0)
        {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (runs == 0 && elapsed >= seconds)
                break;
        }
        // Runs are numbered from 1 because 0 stands for the replay. The temporary vector lives
        // until the call returns, which keeps the published pointer valid.
        runOne(mutator.mutate(corpus), done + 1, crashDir);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz: %ld mutated inputs in %.1f s, no failure\n", done, elapsed);
    return 0;
}
