// Pipeline objects of a Gpu: descriptor layouts, pools and sets, samplers,
// the shader stages and the blend state of every blend mode.
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "vk/vk_gpu.h"

#include "shader_mesh_frag.h"
#include "shader_mesh_vert.h"
#include "shader_present_frag.h"
#include "shader_present_vert.h"
#include "shader_selection_frag.h"
#include "shader_shape_frag.h"
#include "shader_shape_vert.h"
#include "shader_textured_frag.h"
#include "shader_textured_vert.h"

// Works on arrays only. Given a pointer, sizeof would yield the pointer's size, which is 2 words
// on a 64-bit build whatever the shader's length.
#define SHADER_WORDS(name) (int32_t)(sizeof(name) / sizeof(uint32_t))

namespace {

// One blend mode: the result is source * source factor combined with target * target factor. With
// alpha 0.25, source 1.0 and target 0.2 the first row gives 0.25 + 0.15 = 0.4. From the third row
// on, the alpha factors are zero and one, which keeps the target's alpha. Min and max ignore the
// colour factors.
struct BlendRow {
    VkBlendFactor srcColor, dstColor;
    VkBlendOp colorOp;
    VkBlendFactor srcAlpha, dstAlpha;
    // Handed to the fragment shader as a specialization constant, so the shader can shape its
    // output to suit the factors.
    int32_t outputMode;
};

// Fixed factors per blend mode; the fragment output mode makes up the rest.
const BlendRow BLEND_ROWS[VK_BLEND_MODES] = {
    {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC_ALPHA,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, 0},
    {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, 0},
    {VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_FACTOR_ONE, 1},
    {VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_FACTOR_ONE, 1},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MIN, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, 2},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MAX, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, 1},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_FACTOR_ZERO,
     VK_BLEND_FACTOR_ONE, 1},
};

// Like the helpers below, it stores a null handle and logs the caller's message on failure, so a
// half-built Gpu holds no undefined handles.
bool setLayout(Gpu* g, const VkDescriptorSetLayoutBinding* bindings, uint32_t n, VkDescriptorSetLayout* out,
               const char* failure) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = n;
    ci.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(g->device, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "%s", failure);
        return false;
    }
    return true;
}

// The order of sets fixes the set numbers that shaders use. pushBytes of 0 means no push
// constants.
bool pipelineLayout(Gpu* g, const VkDescriptorSetLayout* sets, uint32_t n, VkShaderStageFlags pushStages,
                    uint32_t pushBytes, VkPipelineLayout* out, const char* failure) {
    VkPushConstantRange range{pushStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = n;
    ci.pSetLayouts = sets;
    // Vulkan doesn't accept a push constant range of size 0, so the range is left out altogether.
    ci.pushConstantRangeCount = pushBytes ? 1 : 0;
    ci.pPushConstantRanges = pushBytes ? &range : nullptr;
    if (vkCreatePipelineLayout(g->device, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "%s", failure);
        return false;
    }
    return true;
}

// samplers and uniforms are totals over the whole pool, not per set. A kind with count 0 is
// skipped, because a pool size entry must be above 0.
bool descriptorPool(Gpu* g, uint32_t maxSets, uint32_t samplers, uint32_t uniforms, VkDescriptorPool* out,
                    const char* failure) {
    VkDescriptorPoolSize sizes[2];
    uint32_t n = 0;
    if (samplers) sizes[n++] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplers};
    if (uniforms) sizes[n++] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms};
    VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    ci.maxSets = maxSets;
    ci.poolSizeCount = n;
    ci.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(g->device, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "%s", failure);
        return false;
    }
    return true;
}

// Allocates n sets of one layout. n must not exceed GPU_TEXTURE_SLOTS, the size of the local
// array. The pools here are made without the flag for freeing single sets, so sets live until
// their pool is reset or destroyed.
bool allocSets(Gpu* g, VkDescriptorPool pool, VkDescriptorSetLayout layout, uint32_t n, VkDescriptorSet* out) {
    VkDescriptorSetLayout layouts[GPU_TEXTURE_SLOTS];
    // Vulkan takes one layout per set, even when they are all the same.
    for (uint32_t i = 0; i < n; i++) layouts[i] = layout;
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = pool;
    ai.descriptorSetCount = n;
    ai.pSetLayouts = layouts;
    return vkAllocateDescriptorSets(g->device, &ai, out) == VK_SUCCESS;
}

// One filter serves magnification and minification, and one address mode serves all three axes.
bool sampler(Gpu* g, VkFilter filter, VkSamplerAddressMode mode, VkSampler* out, const char* failure) {
    VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    ci.magFilter = ci.minFilter = filter;
    ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = ci.addressModeV = ci.addressModeW = mode;
    // With the largest level at 0, sampling stays on the base level.
    ci.maxLod = 0;
    if (vkCreateSampler(g->device, &ci, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "%s", failure);
        return false;
    }
    return true;
}

// Describes the pipeline for batched drawing: stream 0 is shapes, any other value is textured. The
// remaining fields stay zero, so batches have no depth test. The sample count follows the Gpu,
// unlike the mesh and material pipelines, which use 1.
PipelineDesc batchDesc(Gpu* g, int32_t stream, int32_t blend) {
    PipelineDesc d{};
    if (stream == 0) {
        d.vertexCode = shader_shape_vert, d.vertexWords = SHADER_WORDS(shader_shape_vert);
        d.fragmentCode = shader_shape_frag, d.fragmentWords = SHADER_WORDS(shader_shape_frag);
        d.vertexLayout = 0;
    } else {
        d.vertexCode = shader_textured_vert, d.vertexWords = SHADER_WORDS(shader_textured_vert);
        d.fragmentCode = shader_textured_frag, d.fragmentWords = SHADER_WORDS(shader_textured_frag);
        d.vertexLayout = 1;
    }
    d.blendMode = blend;
    d.samples = g->sampleCount;
    d.colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
    d.cullMode = VK_CULL_MODE_NONE;
    d.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    d.layout = g->batchLayout;
    return d;
}

}  // namespace

VkShaderModule vkShaderModule(Gpu* g, const uint32_t* code, int32_t words) {
    if (!code || words <= 0) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants bytes: 10 words become 40.
    ci.codeSize = (size_t)words * 4;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkCreateShaderModule(g->device, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

// Turns a PipelineDesc into a pipeline for dynamic rendering. Returns 1 on success; on failure
// returns 0 and leaves *out null. The old value of *out is overwritten without being destroyed, so
// a caller that rebuilds must deal with the earlier pipeline first.
int32_t vkBuildPipeline(Gpu* g, const PipelineDesc* d, VkPipeline* out) {
    *out = VK_NULL_HANDLE;
    VkShaderModule vs = vkShaderModule(g, d->vertexCode, d->vertexWords);
    VkShaderModule fs = vkShaderModule(g, d->fragmentCode, d->fragmentWords);
    if (!vs || !fs) {
        LOGF(LOG_ERROR, "vulkan: shader module creation failed");
        // One module may have been made while the other failed, so each is checked alone.
        if (vs) vkDestroyShaderModule(g->device, vs, nullptr);
        if (fs) vkDestroyShaderModule(g->device, fs, nullptr);
        return 0;
    }
    VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[6];
    uint32_t attrCount = 0;
    if (d->vertexLayout == 0) {
        binding.stride = sizeof(ShapeVertex);
        // Offsets follow from the sizes before them: 2 floats end at 8, three groups of 4 floats
        // at 24, 40 and 56, then two single floats at 56 and 60. They are written by hand, so a
        // change to ShapeVertex has to be repeated here.
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
        attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 24};
        attrs[3] = {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 40};
        attrs[4] = {4, 0, VK_FORMAT_R32_SFLOAT, 56};
        attrs[5] = {5, 0, VK_FORMAT_R32_SFLOAT, 60};
        attrCount = 6;
    } else if (d->vertexLayout == 1) {
        binding.stride = sizeof(TexVertex);
        // Position, texture coordinate and colour at 0, 8 and 16. The material quad is filled in
        // the same order.
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
        attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
        attrCount = 3;
    } else if (d->vertexLayout == 3) {
        // Must equal MESH_VERTEX_BYTES in the mesh code, which sizes the vertex buffer.
        binding.stride = 36;
        attrs[0] = {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12};
        attrs[2] = {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 24};
        attrCount = 3;
    }
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // Layout 2, used for presenting, matches no branch above and leaves the count at 0. Such a
    // pipeline reads no vertex buffer, so its vertex shader has to produce positions by itself.
    if (attrCount) {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &binding;
        vi.vertexAttributeDescriptionCount = attrCount;
        vi.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed here. The values are dynamic, so viewport and scissor must be set
    // in the command buffer before drawing.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = (VkCullModeFlags)d->cullMode;
    rs.frontFace = (VkFrontFace)d->frontFace;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // Rounds to the two supported counts: 2 becomes 1, and 8 becomes 4. The result must match the
    // samples of the attachment drawn into.
    ms.rasterizationSamples = (VkSampleCountFlagBits)(d->samples >= 4 ? 4 : 1);
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    if (d->depthFormat) {
        ds.depthTestEnable = VK_TRUE;
        ds.depthWriteEnable = VK_TRUE;
        // Smaller depth is nearer, and a later fragment of equal depth wins.
        ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        ds.minDepthBounds = 0.0f;
        ds.maxDepthBounds = 1.0f;
    }
    // A mode outside the table falls back to row 0, which keeps the index in range. For -1 the row
    // has no effect on blending, since blending is switched off below; a mode that is too large
    // blends like mode 0.
    const BlendRow& row = BLEND_ROWS[d->blendMode >= 0 && d->blendMode < VK_BLEND_MODES ? d->blendMode : 0];
    VkPipelineColorBlendAttachmentState att{};
    att.blendEnable = d->blendMode >= 0 ? VK_TRUE : VK_FALSE;
    att.srcColorBlendFactor = row.srcColor;
    att.dstColorBlendFactor = row.dstColor;
    att.colorBlendOp = row.colorOp;
    att.srcAlphaBlendFactor = row.srcAlpha;
    att.dstAlphaBlendFactor = row.dstAlpha;
    // Alpha is added in every mode; only the colour operation comes from the row.
    att.alphaBlendOp = VK_BLEND_OP_ADD;
    att.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &att;
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dyn;
    VkFormat colorFormat = (VkFormat)d->colorFormat;
    // No render pass object exists, so the attachment formats are given through this chained
    // structure. They must match the views named when rendering begins. A depth format of 0 is
    // VK_FORMAT_UNDEFINED, meaning no depth attachment.
    VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &colorFormat;
    ri.depthAttachmentFormat = (VkFormat)d->depthFormat;
    int32_t outputMode = row.outputMode;
    // Constant id 0, at offset 0, 4 bytes long. For mode 4 the shader receives 2.
    VkSpecializationMapEntry entry{0, 0, 4};
    VkSpecializationInfo constants{1, &entry, 4, &outputMode};
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";
    // Modes 0 and 1 have output mode 0 and get no constant, so the shader runs with its compiled
    // default. That default has to suit them. Unblended pipelines, a caller's material stage among
    // them, get none either.
    if (d->blendMode >= 2 && d->blendMode < VK_BLEND_MODES) stages[1].pSpecializationInfo = &constants;
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.pNext = &ri;
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = d->depthFormat ? &ds : nullptr;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = d->layout;
    VkResult res = vkCreateGraphicsPipelines(g->device, g->pipelineCache, 1, &ci, nullptr, out);
    // Modules are needed only while the pipeline is being created, so they go before the result is
    // checked, on success and failure alike.
    vkDestroyShaderModule(g->device, vs, nullptr);
    vkDestroyShaderModule(g->device, fs, nullptr);
    if (res != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        LOGF(LOG_ERROR, "vulkan: graphics pipeline creation failed (%d)", (int)res);
        return 0;
    }
    return 1;
}

// Gives the pipeline of a stream and blend mode, building it on first use. An unknown mode counts
// as 0. When the build fails, mode 0 of the same stream is returned, which vkBuildPipelineObjects
// has already made, so drawing goes on with plain blending.
VkPipeline vkStreamPipeline(Gpu* g, int32_t stream, int32_t blend) {
    if (blend < 0 || blend >= VK_BLEND_MODES) blend = 0;
    VkPipeline* table = stream == 0 ? g->shapePipelines : g->texPipelines;
    uint32_t* failMask = stream == 0 ? &g->shapeFailMask : &g->texFailMask;
    // The mask remembers failures, so a broken mode isn't rebuilt and logged on each request. If
    // mode 5 fails, bit 5 (value 32) is set and later calls go straight to the fallback.
    if (!table[blend] && !(*failMask & (1u << blend))) {
        PipelineDesc d = batchDesc(g, stream, blend);
        if (!vkBuildPipeline(g, &d, &table[blend])) *failMask |= 1u << blend;
    }
    return table[blend] ? table[blend] : table[0];
}

// Takes the surface format as an argument because it can differ from the fixed format of the
// batches. It needs presentLayout, so vkBuildPipelineObjects must have run.
int32_t vkBuildPresentPipeline(Gpu* g, int32_t format) {
    PipelineDesc d{};
    d.vertexCode = shader_present_vert, d.vertexWords = SHADER_WORDS(shader_present_vert);
    d.fragmentCode = shader_present_frag, d.fragmentWords = SHADER_WORDS(shader_present_frag);
    d.vertexLayout = 2;
    d.blendMode = -1;
    d.samples = 1;
    d.colorFormat = format;
    d.cullMode = VK_CULL_MODE_NONE;
    d.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    d.layout = g->presentLayout;
    if (!vkBuildPipeline(g, &d, &g->presentPipeline)) return 0;
    // Stored only after success, so presentFormat describes a pipeline that was really built.
    g->presentFormat = format;
    return 1;
}

// Builds what drawing depends on, in order of need: set layouts, pipeline layouts, pools and sets,
// samplers, then pipelines. It stops at the first failure and returns 0 without undoing anything;
// the objects made so far stay in the Gpu for the caller to destroy.
int32_t vkBuildPipelineObjects(Gpu* g) {
    VulkanCore* c = g->core.load();
    // False without a core or without materialsOk. The table objects are then skipped,
    // materialLayout isn't made here and the material calls refuse.
    const bool table = c && c->materialsOk;
    // The uniform buffer sits at binding 1, the same number as in the table layout below.
    VkDescriptorSetLayoutBinding frameBinding{1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                              VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutBinding texBinding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                            VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    // Binding 0 is one array of GPU_TEXTURE_SLOTS images that a shader indexes by slot. The batch
    // layout instead has a single image per set and a set per slot.
    VkDescriptorSetLayoutBinding tableBindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, GPU_TEXTURE_SLOTS, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}};
    if (!setLayout(g, &frameBinding, 1, &g->frameSetLayout, "vulkan: frame descriptor set layout failed")) return 0;
    if (!setLayout(g, &texBinding, 1, &g->textureSetLayout, "vulkan: texture descriptor set layout failed")) return 0;
    if (table && !setLayout(g, tableBindings, 2, &g->tableSetLayout, "vulkan: table descriptor set layout failed"))
        return 0;
    if (!setLayout(g, &texBinding, 1, &g->presentSetLayout, "vulkan: present descriptor set layout failed")) return 0;

    // Frame uniforms become set 0 and the texture set 1, so the texture can be changed between
    // draws without binding the frame set again.
    VkDescriptorSetLayout batchSets[2] = {g->frameSetLayout, g->textureSetLayout};
    if (!pipelineLayout(g, batchSets, 2, VK_SHADER_STAGE_FRAGMENT_BIT, VK_PUSH_BYTES, &g->batchLayout,
                        "vulkan: batch pipeline layout failed"))
        return 0;
    if (!pipelineLayout(g, &g->presentSetLayout, 1, 0, 0, &g->presentLayout, "vulkan: present pipeline layout failed"))
        return 0;
    // Meshes use no descriptors: their whole input besides vertices is the 128 push bytes, two
    // matrices of 64 bytes. 128 is also the least push constant space that Vulkan guarantees.
    if (!pipelineLayout(g, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, 128, &g->meshLayout,
                        "vulkan: mesh pipeline layout failed"))
        return 0;

    // Sized for two frames, each with one uniform set and one set per texture slot. With 2048
    // slots that is 4098 sets, 4096 samplers and 2 uniform buffers. The 2 is written out, so a
    // larger VK_FRAMES would need larger pools.
    if (!descriptorPool(g, 2 * GPU_TEXTURE_SLOTS + 2, 2 * GPU_TEXTURE_SLOTS, 2, &g->batchPool,
                        "vulkan: batch descriptor pool failed"))
        return 0;
    // Each frame has its own sets, so one frame's can be rewritten while the GPU still reads the
    // other's.
    for (int f = 0; f < VK_FRAMES; f++) {
        if (!allocSets(g, g->batchPool, g->frameSetLayout, 1, &g->frameSets[f]) ||
            !allocSets(g, g->batchPool, g->textureSetLayout, GPU_TEXTURE_SLOTS, g->textureSets[f])) {
            LOGF(LOG_ERROR, "vulkan: batch descriptor set allocation failed");
            return 0;
        }
    }
    if (table) {
        if (!pipelineLayout(g, &g->tableSetLayout, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 128,
                            &g->materialLayout, "vulkan: material pipeline layout failed"))
            return 0;
        // Two sets, one per frame, each holding the full image array and one uniform buffer.
        if (!descriptorPool(g, 2, 2 * GPU_TEXTURE_SLOTS, 2, &g->tablePool, "vulkan: table descriptor pool failed"))
            return 0;
        if (!allocSets(g, g->tablePool, g->tableSetLayout, 2, g->tableSets)) {
            LOGF(LOG_ERROR, "vulkan: table descriptor set allocation failed");
            return 0;
        }
    }
    if (!descriptorPool(g, 2, 2, 0, &g->presentPool, "vulkan: present descriptor pool failed")) return 0;
    if (!allocSets(g, g->presentPool, g->presentSetLayout, 2, g->presentSets)) {
        LOGF(LOG_ERROR, "vulkan: present descriptor set allocation failed");
        return 0;
    }
    // The chain stops at the first sampler that fails. The four cover nearest and linear
    // filtering, each with clamped and repeating edges.
    if (!sampler(g, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, &g->samplerNearest,
                 "vulkan: nearest sampler failed") ||
        !sampler(g, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, &g->samplerLinear,
                 "vulkan: linear sampler failed") ||
        !sampler(g, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT, &g->samplerNearestRepeat,
                 "vulkan: nearest repeat sampler failed") ||
        !sampler(g, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, &g->samplerLinearRepeat,
                 "vulkan: linear repeat sampler failed"))
        return 0;

    for (int stream = 0; stream < 2; stream++) {
        VkPipeline* t = stream == 0 ? g->shapePipelines : g->texPipelines;
        // Only modes 0 and 1 are built up front; vkStreamPipeline adds the others when asked. Mode
        // 0 has to exist here because that function falls back on it, and so a failure ends the
        // setup.
        for (int mode = 0; mode < 2; mode++) {
            PipelineDesc d = batchDesc(g, stream, mode);
            if (!vkBuildPipeline(g, &d, &t[mode])) return 0;
        }
    }
    PipelineDesc sel = batchDesc(g, 1, 0);
    // Keeps the textured stream's vertex stage, layout and blending and swaps just the fragment
    // stage, so selections draw from the same vertices as textured batches.
    sel.fragmentCode = shader_selection_frag, sel.fragmentWords = SHADER_WORDS(shader_selection_frag);
    if (!vkBuildPipeline(g, &sel, &g->selectionPipeline)) return 0;
    // Without a depth format the mesh pipeline isn't built. gpuMeshSupported then reports 0 and
    // gpuTargetCreate refuses, while the rest still works.
    if (g->depthFormat) {
        PipelineDesc m{};
        m.vertexCode = shader_mesh_vert, m.vertexWords = SHADER_WORDS(shader_mesh_vert);
        m.fragmentCode = shader_mesh_frag, m.fragmentWords = SHADER_WORDS(shader_mesh_frag);
        m.vertexLayout = 3;
        m.blendMode = -1;
        m.samples = 1;
        m.colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
        m.depthFormat = g->depthFormat;
        // Triangles facing away are dropped, so mesh vertices must come out counter-clockwise on
        // the target to be seen. The other pipelines here don't cull.
        m.cullMode = VK_CULL_MODE_BACK_BIT;
        m.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        m.layout = g->meshLayout;
        if (!vkBuildPipeline(g, &m, &g->meshPipeline)) return 0;
    }
    return 1;
}
