#pragma once
// Shared by the GPU tests: the validation layer on for every instance, its
// messages written to a log that each test scans for errors, and the
// comparison of a read-back GPU frame with the processor's picture
// (readback_compare.h).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "readback_compare.h"
#include "test_util.h"

// The software Vulkan driver keeps a small allocation past its unloading,
// where it can no longer be named; keep it loaded so it can be suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\n"; }
// The driver and the validation layer are not built for the race detector:
// their own locking is invisible to it. Races in our code still show.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libvulkan_lvp.so\nrace:libVkLayer_khronos_validation.so\nrace:libLLVM\n"
           "mutex:libvulkan_lvp.so\nmutex:libVkLayer_khronos_validation.so\n";
}

class VkValidation : public ::testing::Environment {
  public:
    void SetUp() override {
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        char tmpl[] = "/tmp/vk-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        log_ = dir_ + "/validation.log";
        std::string settings = dir_ + "/vk_layer_settings.txt";
        FILE* f = fopen(settings.c_str(), "w");
        fprintf(f,
                "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                "khronos_validation.report_flags = error,warn\n"
                "khronos_validation.log_filename = %s\n",
                log_.c_str());
        fclose(f);
        setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        // Keep the pipeline cache and its folder out of the user's home.
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    static std::string logPath() { return log_; }
    static std::string configHome() { return dir_; }
    // Validation errors logged since the last call.
    static std::string takeErrors() {
        std::string text = readFile(log_);
        std::string fresh = text.size() > seen_ ? text.substr(seen_) : std::string();
        seen_ = text.size();
        std::string errors;
        size_t pos = 0;
        while ((pos = fresh.find("Validation Error", pos)) != std::string::npos) {
            size_t end = fresh.find('\n', pos);
            errors += fresh.substr(pos, end == std::string::npos ? std::string::npos : end - pos) + "\n";
            pos = end == std::string::npos ? fresh.size() : end;
        }
        return errors;
    }

  private:
    static inline std::string dir_, log_;
    static inline size_t seen_ = 0;
};

// Every test ends with no new validation error.
class VkTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(VkValidation::takeErrors(), ""); }
};

static ::testing::Environment* const g_vkValidationEnv = ::testing::AddGlobalTestEnvironment(new VkValidation);
