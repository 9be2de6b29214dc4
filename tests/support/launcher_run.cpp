#include "launcher_run.h"

#include <poll.h>
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/boottrace.h"

static std::string exeFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

bool LauncherInstall::make() {
    std::string from = exeFolder();
    if (runProgram({"/bin/mkdir", "-p", bin(), root.path + "/home", root.path + "/config/vnt-ruvva/vnt-ruvva",
                    root.path + "/data"})
            .status != 0)
        return false;
    if (runProgram({"/bin/cp", RUVVA_EXE, bin() + "/vnt-ruvva"}).status != 0) return false;
    if (runProgram({"/bin/cp", "-r", from + "/themes", bin() + "/themes"}).status != 0) return false;
    if (pathExists(from + "/../res")) runProgram({"/bin/cp", "-r", from + "/../res", root.path + "/res"});
    return true;
}

void LauncherInstall::signIn(const std::string& token, int userId, const std::string& name) {
    std::string path = root.path + "/config/vnt-ruvva/vnt-ruvva/account";
    writeFile(path, token + "\n" + std::to_string(userId) + "\n0\n" + name + "\n\n0\n");
    chmod(path.c_str(), 0600);
}

std::vector<std::string> LauncherInstall::env(const WaylandCompositor* compositor, const std::string& origin) const {
    std::vector<std::string> env = compositorEnv(compositor);
    const std::string& r = root.path;
    // The software Vulkan driver and LLVM are not built for the race
    // detector, whose reports inside them are about their own locking;
    // races in the launcher's code still fail the run.
    std::string suppressions = r + "/tsan.supp";
    writeFile(suppressions, "race:libvulkan_lvp.so\nrace:libLLVM\nrace:libVkLayer_khronos_validation.so\n"
                            "mutex:libvulkan_lvp.so\nthread:libvulkan_lvp.so\nmutex:libX11.so.6\n");
    const char* tsan = getenv("TSAN_OPTIONS");
    env.push_back("TSAN_OPTIONS=" + std::string(tsan ? tsan : "") + " suppressions=" + suppressions);
    for (const std::string& e : std::vector<std::string>{
             "HOME=" + r + "/home", "XDG_CONFIG_HOME=" + r + "/config", "XDG_DATA_HOME=" + r + "/data",
             "XDG_STATE_HOME=" + r + "/state", "RUVVA_SERVICE_ORIGIN=" + origin,
             "RUVVA_FILES_ORIGIN=" + origin + "/files", "RUVVA_MIRROR_ORIGIN=" + origin + "/mirror",
             "RUVVA_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9", "ASAN_OPTIONS=detect_leaks=0", "PATH"})
        env.push_back(e);
    return env;
}

bool LauncherInstall::waitForLog(const std::string& text, int ms) const {
    uint64_t end = clockNowNs() + (uint64_t)ms * 1000000ull;
    while (clockNowNs() < end) {
        if (readFile(log()).find(text) != std::string::npos) return true;
        poll(nullptr, 0, 50);
    }
    return false;
}

void Picture::mean(int x, int y, int rw, int rh, double out[3]) const {
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int j = y; j < y + rh && j < h; j++)
        for (int i = x; i < x + rw && i < w; i++) {
            const unsigned char* p = &rgb[(size_t)(j * w + i) * 3];
            for (int c = 0; c < 3; c++) sum[c] += p[c];
            n++;
        }
    for (int c = 0; c < 3; c++) out[c] = n ? sum[c] / n : 0;
}

bool Picture::load(const std::string& png) {
    int n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    rgb.assign(data, data + (size_t)w * h * 3);
    stbi_image_free(data);
    return true;
}
