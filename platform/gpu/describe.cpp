/*
 * Turns the state of a headless device into one JSON text. describe_device looks up the device's
 * own state, walks its resource collections one after another and stores a JSON array for each
 * under a key of the root object, which it dumps at the end. The small helpers build the object
 * for one resource or spell one enum value. Objects refer to each other by id, not by nesting, so
 * a bind group names its layout, buffers, samplers and views by number and a reader has to look
 * them up in the other arrays. The device state is only read.
 */
#include "gpu/describe.hpp"

#include <nlohmann/json.hpp>

#include "gpu/headless/state.hpp"

namespace tavorin::gpu {

using namespace headless;
using nlohmann::json;

namespace {

// Tests each stage flag on its own, so Vertex combined with Fragment gives ["vertex", "fragment"].
// Starting from json::array() makes an empty set come out as [] and not as null.
json visibility(ShaderStage stages) {
  json list = json::array();
  if (has_any(stages, ShaderStage::Vertex)) list.push_back("vertex");
  if (has_any(stages, ShaderStage::Fragment)) list.push_back("fragment");
  if (has_any(stages, ShaderStage::Compute)) list.push_back("compute");
  return list;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when one is added. Undefined, and a value outside the enum, fall through to the return after the
// switch. The overloads below follow the same pattern.
const char* name(BufferBindingType type) {
  switch (type) {
    case BufferBindingType::Uniform: return "uniform";
    case BufferBindingType::Storage: return "storage";
    case BufferBindingType::ReadOnlyStorage: return "read-only-storage";
    case BufferBindingType::Undefined: break;
  }
  return "undefined";
}

// "undefined" can only appear if a caller passes an unused binding; describe_device tests the type
// before it asks for the name.
const char* name(SamplerBindingType type) {
  switch (type) {
    case SamplerBindingType::Filtering: return "filtering";
    case SamplerBindingType::NonFiltering: return "non-filtering";
    case SamplerBindingType::Comparison: return "comparison";
    case SamplerBindingType::Undefined: break;
  }
  return "undefined";
}

const char* name(TextureSampleType type) {
  switch (type) {
    case TextureSampleType::Float: return "float";
    case TextureSampleType::UnfilterableFloat: return "unfilterable-float";
    case TextureSampleType::Depth: return "depth";
    case TextureSampleType::Sint: return "sint";
    case TextureSampleType::Uint: return "uint";
    case TextureSampleType::Undefined: break;
  }
  return "undefined";
}

// Callers differ in how they treat Undefined: sampler_json leaves the key out, while the depth and
// stencil states write the returned "undefined".
const char* name(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never: return "never";
    case CompareFunction::Less: return "less";
    case CompareFunction::Equal: return "equal";
    case CompareFunction::LessEqual: return "less-equal";
    case CompareFunction::Greater: return "greater";
    case CompareFunction::NotEqual: return "not-equal";
    case CompareFunction::GreaterEqual: return "greater-equal";
    case CompareFunction::Always: return "always";
    case CompareFunction::Undefined: break;
  }
  return "undefined";
}

// This enum has no Undefined case here, so the return after the switch is reached only by a value
// that is not listed. It then yields "keep", WebGPU's default operation.
const char* name(StencilOperation op) {
  switch (op) {
    case StencilOperation::Keep: return "keep";
    case StencilOperation::Zero: return "zero";
    case StencilOperation::Replace: return "replace";
    case StencilOperation::Invert: return "invert";
    case StencilOperation::IncrementClamp: return "increment-clamp";
    case StencilOperation::DecrementClamp: return "decrement-clamp";
  }
  return "keep";
}

// An unlisted value comes out as "one". blend_component uses this for both the source and the
// destination factor.
const char* name(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return "zero";
    case BlendFactor::One: return "one";
    case BlendFactor::Src: return "src";
    case BlendFactor::OneMinusSrc: return "one-minus-src";
    case BlendFactor::SrcAlpha: return "src-alpha";
    case BlendFactor::OneMinusSrcAlpha: return "one-minus-src-alpha";
    case BlendFactor::Dst: return "dst";
    case BlendFactor::OneMinusDst: return "one-minus-dst";
    case BlendFactor::DstAlpha: return "dst-alpha";
    case BlendFactor::OneMinusDstAlpha: return "one-minus-dst-alpha";
  }
  return "one";
}

const char* name(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add: return "add";
    case BlendOperation::Subtract: return "subtract";
    case BlendOperation::ReverseSubtract: return "reverse-subtract";
    case BlendOperation::Min: return "min";
    case BlendOperation::Max: return "max";
  }
  return "add";
}

// The fallback is WebGPU's default topology, used only for a value the switch does not list.
const char* name(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::PointList: return "point-list";
    case PrimitiveTopology::LineList: return "line-list";
    case PrimitiveTopology::LineStrip: return "line-strip";
    case PrimitiveTopology::TriangleList: return "triangle-list";
    case PrimitiveTopology::TriangleStrip: return "triangle-strip";
  }
  return "triangle-list";
}

const char* name(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge: return "clamp-to-edge";
    case AddressMode::Repeat: return "repeat";
    case AddressMode::MirrorRepeat: return "mirror-repeat";
  }
  return "clamp-to-edge";
}

// There is no switch in these two: a value other than Linear is written as "nearest".
const char* name(FilterMode mode) { return mode == FilterMode::Linear ? "linear" : "nearest"; }
const char* name(MipmapFilterMode mode) { return mode == MipmapFilterMode::Linear ? "linear" : "nearest"; }

// The size is written as an array in the order width, height, layers, so a 256 x 128 texture with
// 6 layers gives [256, 128, 6]. The usage is written as its numeric bit mask and not as a list of
// names, as WebGPU's JavaScript interface also takes usage flags as a number.
json texture_json(const TextureState& t) {
  const TextureDescriptor& d = t.descriptor;
  json view_formats = json::array();
  for (TextureFormat f : d.view_formats) view_formats.push_back(name_of(f));
  // nlohmann::json makes an object from a braced list when each element is a pair that starts with
  // a string, and an array otherwise. That is why the outer list becomes an object and the three
  // numbers of "size" an array.
  return {{"id", t.id},
          {"label", t.label},
          {"size", {d.size.width, d.size.height, d.size.depth_or_array_layers}},
          {"mipLevelCount", d.mip_level_count},
          {"sampleCount", d.sample_count},
          {"dimension", "2d"},
          {"format", name_of(d.format)},
          {"usage", uint32_t(d.usage)},
          {"viewFormats", view_formats},
          {"textureBindingViewDimension", name_of(d.texture_binding_view_dimension)}};
}

// The texture is given by id only, and v.texture is dereferenced unchecked, so a view must hold
// its texture. An aspect other than DepthOnly is written as "all".
json view_json(const TextureViewState& v) {
  return {{"id", v.id},
          {"texture", v.texture->id},
          {"label", v.label},
          {"format", name_of(v.format)},
          {"dimension", name_of(v.dimension)},
          {"aspect", v.aspect == TextureAspect::DepthOnly ? "depth-only" : "all"},
          {"baseMipLevel", v.base_mip_level},
          {"mipLevelCount", v.mip_level_count},
          {"baseArrayLayer", v.base_array_layer},
          {"arrayLayerCount", v.array_layer_count}};
}

json sampler_json(const SamplerState& sampler) {
  const SamplerDescriptor& d = sampler.descriptor;
  json object = {{"id", sampler.id},
                 {"label", d.label},
                 {"addressModeU", name(d.address_mode_u)},
                 {"addressModeV", name(d.address_mode_v)},
                 {"addressModeW", name(d.address_mode_w)},
                 {"magFilter", name(d.mag_filter)},
                 {"minFilter", name(d.min_filter)},
                 {"mipmapFilter", name(d.mipmap_filter)},
                 {"lodMinClamp", d.lod_min_clamp},
                 {"lodMaxClamp", d.lod_max_clamp},
                 {"maxAnisotropy", d.max_anisotropy}};
  // The key is left out when no comparison is set, because in WebGPU the mere presence of compare
  // makes a sampler a comparison sampler.
  if (d.compare != CompareFunction::Undefined) object["compare"] = name(d.compare);
  return object;
}

// Each entry gets its binding number and at most one resource, taken from the first handle that is
// set in the order buffer, sampler, texture view. An entry with none of them keeps just the
// binding number.
json bind_group_json(const BindGroupState& group) {
  json entries = json::array();
  for (const BindGroupEntry& e : group.entries) {
    json entry = {{"binding", e.binding}};
    if (e.buffer) {
      entry["buffer"] = e.buffer.state()->id;
      entry["offset"] = e.offset;
      // The size is written only if the entry holds one. In WebGPU a buffer binding without a size
      // reaches from the offset to the end of the buffer.
      if (e.size) entry["size"] = *e.size;
    } else if (e.sampler) {
      entry["sampler"] = e.sampler.state()->id;
    } else if (e.texture_view) {
      entry["textureView"] = e.texture_view.state()->id;
    }
    entries.push_back(entry);
  }
  return {{"id", group.id}, {"label", group.label}, {"layout", group.layout->id}, {"entries", entries}};
}

// If a key occurs twice the later value replaces the earlier one. No entries give {} and not null.
json constants(const std::vector<ConstantEntry>& entries) {
  json object = json::object();
  for (const auto& c : entries) object[c.key] = c.value;
  return object;
}

// A missing module becomes null. Both arms are wrapped in json because the conditional operator
// needs one common type.
json id_of(const ShaderModule& module) { return module ? json(module.state()->id) : json(nullptr); }

json blend_component(const BlendComponent& c) {
  return {{"operation", name(c.operation)}, {"srcFactor", name(c.src_factor)}, {"dstFactor", name(c.dst_factor)}};
}

// Called once for the front and once for the back face, so both have the same keys.
json stencil_face(const StencilFaceState& s) {
  return {{"compare", name(s.compare)},
          {"failOp", name(s.fail_op)},
          {"depthFailOp", name(s.depth_fail_op)},
          {"passOp", name(s.pass_op)}};
}

// Writes the descriptor a pipeline was requested with, in the nested shape of a WebGPU render
// pipeline descriptor, plus the record's id and error. Optional parts such as depthStencil and
// fragment are left out when they are not set, so a reader must test for the key.
json pipeline_json(const PipelineRecord& record) {
  const RenderPipelineDescriptor& d = record.descriptor;
  // Starts as JSON null; the first assignment through a string key turns it into an object.
  json pipeline;
  pipeline["id"] = record.id;
  pipeline["label"] = d.label;
  // A descriptor without a layout gives null here, so the key is present either way.
  pipeline["layout"] = d.layout ? json(d.layout.state()->id) : json(nullptr);
  json buffers = json::array();
  for (const auto& b : d.vertex.buffers) {
    json attributes = json::array();
    for (const auto& a : b.attributes) {
      attributes.push_back({{"format", name_of(a.format)}, {"offset", a.offset}, {"shaderLocation", a.shader_location}});
    }
    buffers.push_back({{"arrayStride", b.array_stride},
                       {"stepMode", b.step_mode == VertexStepMode::Instance ? "instance" : "vertex"},
                       {"attributes", attributes}});
  }
  pipeline["vertex"] = {{"module", id_of(d.vertex.module)},
                        {"entryPoint", d.vertex.entry_point},
                        {"constants", constants(d.vertex.constants)},
                        {"buffers", buffers}};
  json primitive = {{"topology", name(d.primitive.topology)},
                    {"frontFace", d.primitive.front_face == FrontFace::CCW ? "ccw" : "cw"},
                    {"cullMode", d.primitive.cull_mode == CullMode::None    ? "none"
                                 : d.primitive.cull_mode == CullMode::Front ? "front"
                                                                            : "back"}};
  // Written only when set. After the Undefined test, a format other than Uint16 is taken as
  // "uint32".
  if (d.primitive.strip_index_format != IndexFormat::Undefined) {
    primitive["stripIndexFormat"] = d.primitive.strip_index_format == IndexFormat::Uint16 ? "uint16" : "uint32";
  }
  if (d.primitive.unclipped_depth) primitive["unclippedDepth"] = true;
  pipeline["primitive"] = primitive;
  // The key's absence means the pipeline has no depth or stencil state.
  if (d.depth_stencil) {
    const DepthStencilState& ds = *d.depth_stencil;
    pipeline["depthStencil"] = {{"format", name_of(ds.format)},
                                {"depthWriteEnabled", ds.depth_write_enabled},
                                {"depthCompare", name(ds.depth_compare)},
                                {"stencilFront", stencil_face(ds.stencil_front)},
                                {"stencilBack", stencil_face(ds.stencil_back)},
                                {"stencilReadMask", ds.stencil_read_mask},
                                {"stencilWriteMask", ds.stencil_write_mask},
                                {"depthBias", ds.depth_bias},
                                {"depthBiasSlopeScale", ds.depth_bias_slope_scale},
                                {"depthBiasClamp", ds.depth_bias_clamp}};
  }
  pipeline["multisample"] = {{"count", d.multisample.count},
                             {"mask", d.multisample.mask},
                             {"alphaToCoverageEnabled", d.multisample.alpha_to_coverage_enabled}};
  if (d.fragment) {
    json targets = json::array();
    for (const auto& t : d.fragment->targets) {
      // A target with no format is written as null instead of being dropped, because a target's
      // position is its colour attachment index. With formats set, Undefined, set the result is
      // [object, null, object], and the third target stays at index 2.
      if (t.format == TextureFormat::Undefined) {
        targets.push_back(nullptr);
        continue;
      }
      json target = {{"format", name_of(t.format)}, {"writeMask", uint32_t(t.write_mask)}};
      // Without blend state the key is absent, which in WebGPU means the colour is written
      // unblended.
      if (t.blend) target["blend"] = {{"color", blend_component(t.blend->color)}, {"alpha", blend_component(t.blend->alpha)}};
      targets.push_back(target);
    }
    pipeline["fragment"] = {{"module", id_of(d.fragment->module)},
                            {"entryPoint", d.fragment->entry_point},
                            {"constants", constants(d.fragment->constants)},
                            {"targets", targets}};
  }
  // Not a WebGPU descriptor field: it carries the error stored in the record along with the
  // descriptor.
  pipeline["headlessError"] = record.error;
  return pipeline;
}

}  // namespace

std::string describe_device(const Device& device) {
  // Stands in when own() gives no headless state. The code below then needs no null branches, and
  // the result has the same top-level keys as for a real headless device.
  static const HeadlessDevice none;
  const HeadlessDevice* own_device = own<HeadlessDevice>(device);
  const HeadlessDevice& state = own_device ? *own_device : none;
  json root;
  root["version"] = 1;
  json features = json::array();
  for (FeatureName f : state.features.names) features.push_back(name_of(f));
  root["features"] = features;

  // The resources still alive, and the bind groups over them.
  json buffers = json::array();
  // The callback runs for each buffer the collection visits and appends to the local array, which
  // is copied into the root afterwards. The next four collections work alike.
  state.buffers.for_each([&](const HeadlessBuffer& b) {
    buffers.push_back({{"id", b.id}, {"label", b.label}, {"size", b.size}, {"usage", uint32_t(b.usage)}});
  });
  root["buffers"] = buffers;
  json textures = json::array();
  state.textures.for_each([&](const HeadlessTexture& t) { textures.push_back(texture_json(t)); });
  root["textures"] = textures;
  json views = json::array();
  state.views.for_each([&](const TextureViewState& v) { views.push_back(view_json(v)); });
  root["textureViews"] = views;
  json samplers = json::array();
  state.samplers.for_each([&](const HeadlessSampler& sampler) { samplers.push_back(sampler_json(sampler)); });
  root["samplers"] = samplers;
  json groups = json::array();
  state.bind_groups.for_each([&](const HeadlessBindGroup& group) { groups.push_back(bind_group_json(group)); });
  root["bindGroups"] = groups;

  json modules = json::array();
  // The full shader source goes into the text, so pipelines can refer to a module by id alone.
  for (const auto& m : state.modules) modules.push_back({{"id", m->id}, {"label", m->label}, {"code", m->code}});
  root["shaderModules"] = modules;

  json layouts = json::array();
  for (const auto& l : state.bind_group_layouts) {
    json entries = json::array();
    for (const auto& e : l->entries) {
      json entry = {{"binding", e.binding}, {"visibility", visibility(e.visibility)}};
      // The type that is not Undefined decides the kind of binding. Buffer is tested first, then
      // sampler, and what remains is written as a texture.
      if (e.buffer.type != BufferBindingType::Undefined) {
        entry["buffer"] = {{"type", name(e.buffer.type)},
                           {"hasDynamicOffset", e.buffer.has_dynamic_offset},
                           {"minBindingSize", e.buffer.min_binding_size}};
      } else if (e.sampler.type != SamplerBindingType::Undefined) {
        entry["sampler"] = {{"type", name(e.sampler.type)}};
      } else {
        entry["texture"] = {{"sampleType", name(e.texture.sample_type)},
                            {"viewDimension", name_of(e.texture.view_dimension)},
                            {"multisampled", e.texture.multisampled}};
      }
      entries.push_back(entry);
    }
    layouts.push_back({{"id", l->id}, {"label", l->label}, {"entries", entries}});
  }
  root["bindGroupLayouts"] = layouts;

  json pipeline_layouts = json::array();
  for (const auto& l : state.pipeline_layouts) {
    json groups = json::array();
    // An empty slot becomes null so that the later layouts keep their group index: layouts 4,
    // none, 7 give [4, null, 7].
    for (const auto& g : l->groups) groups.push_back(g ? json(g->id) : json(nullptr));
    pipeline_layouts.push_back({{"id", l->id}, {"label", l->label}, {"bindGroupLayouts", groups}});
  }
  root["pipelineLayouts"] = pipeline_layouts;

  json pipelines = json::array();
  for (const auto& p : state.pipelines) pipelines.push_back(pipeline_json(p));
  root["renderPipelines"] = pipelines;
  // Indents by one space per level. The default nlohmann::json object sorts its keys, so the order
  // of the assignments above does not show in the text. dump throws on a string that is not valid
  // UTF-8, so labels and shader code must be UTF-8.
  return root.dump(1);
}

}  // namespace tavorin::gpu
