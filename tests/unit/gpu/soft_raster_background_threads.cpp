// The kept background with the worker pool: each tile copies its own rows
// to and from the kept pixels, and the frames equal frames drawn from
// scratch for every worker count.
#include <gtest/gtest.h>

#include <string>

#include "gpu/soft_raster.h"
#include "soft_raster_background_script.h"

namespace {

TEST(SoftBackgroundThreads, KeptFramesEqualFramesFromScratchForEveryWorkerCount) {
    for (int32_t workers : {2, 3, 5, 8, 15, 16}) {
        rasterSetThreadsOverride(workers);
        bgscript::runScript(std::to_string(workers) + " threads", 1.0f);
        bgscript::runScript(std::to_string(workers) + " threads, translucent", 0.6f);
    }
    rasterSetThreadsOverride(0);
}

}  // namespace
