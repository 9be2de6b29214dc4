// Vulkan start-up and teardown on the real driver: the start-up log lines,
// a shared core between two renderers, restart after teardown, the pipeline
// cache file and the diagnostic switches.
#include <sys/stat.h>

#include <cstring>

#include "gpu/renderer.h"
#include "vk/vk_gpu.h"
#include "vk_test.h"

namespace {

// Starts and destroys renderers and watches the process-wide state behind them: the core pointer,
// its reference count and the count of live renderers. The first renderer brings the core up and
// the last one takes it down, so a test has to destroy all it made or the exact counts in the next
// one fail. What a start decided is read from its captured log and from the renderer's fields. The
// cache header check is also run alone, on bytes built by hand.
class VkCore : public VkTest {};

std::string cachePath() {
    char path[600];
    vkCachePath(path, sizeof path);
    return path;
}

TEST_F(VkCore, StartLogsPhasesAndTeardownReleasesTheCore) {
    StderrCapture cap;
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    std::string log = cap.take();
    // Only fragments are matched, as the rest of each line may vary with the device.
    for (const char* line : {"vulkan: limits per stage samplers", "vulkan: dump extensions checkpoints",
                             "queue family", "vulkan: core ", "vulkan: pipelines ", "multisampling"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(vkCoreGlobal.load(), nullptr);
    EXPECT_EQ(gpuLost(r), 0);
    EXPECT_GE(gpuMaxTextureSize(r), 2048);
    EXPECT_EQ(gpuLiveCount, 1);
    rendererDestroy(r);
    EXPECT_EQ(vkCoreGlobal.load(), nullptr);
    EXPECT_EQ(gpuLiveCount, 0);

    // A second start after the full teardown makes a new core.
    Renderer* again = gpuCreateVulkan();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(vkCoreGlobal.load(), nullptr);
    rendererDestroy(again);
    EXPECT_EQ(vkCoreGlobal.load(), nullptr);
}

TEST_F(VkCore, TwoRenderersShareOneCore) {
    Renderer* a = gpuCreateVulkan();
    ASSERT_NE(a, nullptr);
    VulkanCore* core = vkCoreGlobal.load();
    Renderer* b = gpuCreateVulkan();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(vkCoreGlobal.load(), core);
    EXPECT_EQ(core->refCount, 2);
    EXPECT_EQ(a->gpu->device, b->gpu->device);
    rendererDestroy(a);
    // The other window keeps the device and still draws.
    EXPECT_EQ(vkCoreGlobal.load(), core);
    // Reading the core after the first renderer is gone is valid only because the second still
    // holds a reference.
    EXPECT_EQ(core->refCount, 1);
    const float clear[4] = {0.2f, 0.4f, 0.6f, 1};
    rendererBeginFrame(b, 16, 8, clear, 1);
    rendererEndFrame(b);
    std::vector<uint8_t> px(16 * 8 * 4);
    ASSERT_EQ(gpuFinishRecording(b, px.data(), (int32_t)px.size()), (int32_t)px.size());
    // The clear colour times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153.
    EXPECT_EQ(px[0], 51);
    EXPECT_EQ(px[1], 102);
    EXPECT_EQ(px[2], 153);
    rendererDestroy(b);
    EXPECT_EQ(vkCoreGlobal.load(), nullptr);
}

TEST_F(VkCore, PipelineCacheIsWrittenWholeAndForeignBytesAreNotUsed) {
    std::string path = cachePath();
    // Without an old file, the bytes read below can only come from this start.
    unlink(path.c_str());
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    // Read while the renderer is still alive: the cache is written by the start, not by the
    // teardown.
    std::string first = readFile(path);
    ASSERT_GE(first.size(), 32u);
    EXPECT_FALSE(pathExists(path + ".tmp"));
    EXPECT_TRUE(vkCacheHeaderMatches(first.data(), first.size(), &r->gpu->core.load()->properties));
    rendererDestroy(r);

    // A cache from another device: refused before the driver sees it.
    std::string foreign = first;
    foreign[8] ^= 0x5a;  // vendor id
    ASSERT_TRUE(writeFile(path, foreign));
    StderrCapture cap;
    r = gpuCreateVulkan();
    std::string log = cap.take();
    ASSERT_NE(r, nullptr);
    EXPECT_NE(log.find("vulkan: pipeline cache load failed, starting cold"), std::string::npos) << log;
    rendererDestroy(r);
    // The start rewrote a valid cache over the foreign one.
    std::string rewritten = readFile(path);
    // The first renderers are gone, so a new one supplies the device properties. The file was read
    // before this start, which could have written it again.
    Renderer* check = gpuCreateVulkan();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(vkCacheHeaderMatches(rewritten.data(), rewritten.size(), &check->gpu->core.load()->properties));
    rendererDestroy(check);
}

TEST(VkCacheHeader, RejectsShortWrongVersionAndWrongUuid) {
    VkPhysicalDeviceProperties props{};
    props.vendorID = 0x1234;
    props.deviceID = 0x99;
    for (int i = 0; i < (int)VK_UUID_SIZE; i++) props.pipelineCacheUUID[i] = (uint8_t)i;
    uint8_t good[48] = {};
    // The header takes 32 bytes: four 32-bit words for length, version, vendor and device, then
    // the 16-byte UUID. The other 16 bytes of the buffer stand for cache data.
    uint32_t head[4] = {32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, 0x1234, 0x99};
    memcpy(good, head, 16);
    memcpy(good + 16, props.pipelineCacheUUID, 16);
    EXPECT_TRUE(vkCacheHeaderMatches(good, sizeof good, &props));
    // One byte short of a full header.
    EXPECT_FALSE(vkCacheHeaderMatches(good, 31, &props));
    uint8_t bad[48];
    // Each case starts again from the good bytes, so it carries a single fault.
    memcpy(bad, good, sizeof bad);
    bad[4] = 2;
    EXPECT_FALSE(vkCacheHeaderMatches(bad, sizeof bad, &props));
    memcpy(bad, good, sizeof bad);
    // Byte 20 is the fifth of the UUID, which starts at 16; it goes from 4 to 5.
    bad[20] ^= 1;
    EXPECT_FALSE(vkCacheHeaderMatches(bad, sizeof bad, &props));
    memcpy(bad, good, sizeof bad);
    bad[0] = 64;  // claims more header than there are bytes
    EXPECT_FALSE(vkCacheHeaderMatches(bad, sizeof bad, &props));
}

TEST_F(VkCore, DiagnosticSwitches) {
    // The pool size is held to 0..16: 99 becomes 16 and -3 becomes 0. MSAA "0" means one sample,
    // which also logs that multisampling is off.
    struct Case {
        const char* msaa;
        const char* pool;
        int samples;
        int poolMax;
        bool diagnosticsLine;
    } cases[] = {
        {"0", "99", 1, 16, true},
        {"4", "-3", 4, 0, false},
    };
    for (const Case& c : cases) {
        setenv("TLV_MSAA", c.msaa, 1);
        setenv("TLV_TEX_POOL", c.pool, 1);
        StderrCapture cap;
        Renderer* r = gpuCreateVulkan();
        std::string log = cap.take();
        // Cleared before the first assertion, since a failed ASSERT returns at once and would
        // leave the switches set for later tests.
        unsetenv("TLV_MSAA");
        unsetenv("TLV_TEX_POOL");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->gpu->sampleCount, c.samples) << c.msaa;
        EXPECT_EQ(r->gpu->poolMax, (int32_t)c.poolMax) << c.pool;
        EXPECT_EQ(log.find("vulkan: diagnostics hang-stop") != std::string::npos, c.diagnosticsLine) << log;
        EXPECT_EQ(log.find("vulkan: multisampling disabled by TLV_MSAA") != std::string::npos, c.samples == 1);
        rendererDestroy(r);
    }
}

}  // namespace

namespace {

// The checks above mean something only while the layer reports: an invalid
// buffer must show up in the log.
TEST(VkValidationLayer, ReportsAnInvalidCall) {
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = 0;  // invalid
    ci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    // The driver may accept the zero size all the same, and then the buffer must go before its
    // device does.
    if (vkCreateBuffer(r->gpu->device, &ci, nullptr, &b) == VK_SUCCESS && b) vkDestroyBuffer(r->gpu->device, b, nullptr);
    rendererDestroy(r);
    EXPECT_NE(VkValidation::takeErrors(), "");
}

}  // namespace
