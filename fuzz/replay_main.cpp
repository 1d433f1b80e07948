/* Runs a fuzz target once over the inputs given: files, or folders whose files are taken in name order. The
 * ordinary build uses it to keep each target's seeds passing; a libFuzzer build has its own main. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so a target without this function still links and the address is null.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// False for a missing path as well, which main then takes as a file and reports as unreadable.
bool isFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes regular files directly in the folder, not those in subfolders; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> filesIn(const std::string &folder)
{
    std::vector<std::string> files;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string path = folder + "/" + entry->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.push_back(path);
        }
        closedir(dir);
    }
    // readdir promises no order, and a target that keeps state between inputs depends on it.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the first input: a target may set up its working file here.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        if (isFolder(argv[i])) {
            const std::vector<std::string> files = filesIn(argv[i]);
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(argv[i]);
        }
    }
    // An empty folder fails too, rather than passing with nothing run.
    if (inputs.empty()) {
        fprintf(stderr, "no inputs\n");
        return 1;
    }
    for (const std::string &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The result is ignored; a target reports a failure by aborting, which ends the whole run.
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    fprintf(stderr, "%zu inputs run\n", inputs.size());
    return 0;
}
