// Render pipeline creation: the descriptor against the device's limits and formats,
// and against what its shader entry points declare.
#include <algorithm>
#include <cmath>
#include <set>

#include "gpu/headless/state.hpp"

namespace tavorin::gpu::headless {

namespace {

// The layout entry a shader resource needs, or a text saying why the declared one
// does not fit.
std::optional<std::string> binding_mismatch(const wgsl::ResourceBinding& var, const BindGroupLayoutEntry& entry) {
  // The checks below read the WGSL type as text, so they match on prefixes such as "texture_2d<"
  // rather than on a parsed type.
  const std::string& type = var.type;
  auto starts = [&](std::string_view prefix) { return type.compare(0, prefix.size(), prefix) == 0; };
  auto texture_kind = [&]() -> std::pair<TextureViewDimension, bool> {
    // Order matters here: "texture_depth_2d" is also a prefix of "texture_depth_2d_array", so the
    // array form has to be tried first. The sampled forms end in "<", which already keeps
    // "texture_2d<" from matching "texture_2d_array<f32>".
    if (starts("texture_depth_2d_array")) return {TextureViewDimension::e2DArray, false};
    if (starts("texture_depth_cube")) return {TextureViewDimension::Cube, false};
    if (starts("texture_depth_multisampled_2d")) return {TextureViewDimension::e2D, true};
    if (starts("texture_depth_2d")) return {TextureViewDimension::e2D, false};
    if (starts("texture_2d_array<")) return {TextureViewDimension::e2DArray, false};
    if (starts("texture_cube<")) return {TextureViewDimension::Cube, false};
    if (starts("texture_multisampled_2d<")) return {TextureViewDimension::e2D, true};
    if (starts("texture_2d<")) return {TextureViewDimension::e2D, false};
    return {TextureViewDimension::Undefined, false};
  };
  // Buffers are recognised by address space, samplers and textures by their type text, so the
  // buffer cases come first. An empty result means the layout entry fits.
  if (var.address_space == "uniform") {
    if (entry.buffer.type != BufferBindingType::Uniform) return "the shader declares a uniform buffer";
    return std::nullopt;
  }
  if (var.address_space == "storage") {
    // A read-only shader variable accepts either storage binding type in the layout. One with
    // read_write access needs the writable type, since the layout must permit what the shader may
    // do.
    bool writable = var.access == "read_write";
    if (entry.buffer.type == BufferBindingType::Uniform || entry.buffer.type == BufferBindingType::Undefined ||
        (writable && entry.buffer.type != BufferBindingType::Storage)) {
      return writable ? "the shader declares a writable storage buffer" : "the shader declares a storage buffer";
    }
    return std::nullopt;
  }
  if (type == "sampler") {
    // The plain WGSL sampler type does not say whether it filters, so both layout kinds pass here.
    // Whether filtering is allowed depends on the texture it is used with, which check_stage tests
    // afterwards.
    if (entry.sampler.type != SamplerBindingType::Filtering && entry.sampler.type != SamplerBindingType::NonFiltering) {
      return "the shader declares a sampler";
    }
    return std::nullopt;
  }
  if (type == "sampler_comparison") {
    if (entry.sampler.type != SamplerBindingType::Comparison) return "the shader declares a comparison sampler";
    return std::nullopt;
  }
  auto [dimension, multisampled] = texture_kind();
  if (dimension == TextureViewDimension::Undefined) return std::nullopt;  // not a kind this layer binds
  // An undefined sample type marks an entry that does not describe a sampled texture, so its
  // dimension and multisampled flag would mean nothing; this test has to precede them.
  if (entry.texture.sample_type == TextureSampleType::Undefined) return "the shader declares a texture";
  if (entry.texture.view_dimension != dimension) {
    return "the shader declares a " + std::string(name_of(dimension)) + " texture, the layout a " +
           std::string(name_of(entry.texture.view_dimension)) + " one";
  }
  if (entry.texture.multisampled != multisampled) {
    return multisampled ? "the shader declares a multisampled texture" : "the shader declares a texture that is not multisampled";
  }
  TextureSampleType sample = entry.texture.sample_type;
  // Depth types carry no scalar parameter in angle brackets, so they are settled here, before the
  // code that cuts that parameter out.
  if (starts("texture_depth")) {
    if (sample != TextureSampleType::Depth && sample != TextureSampleType::UnfilterableFloat) {
      return "the shader declares a depth texture";
    }
    return std::nullopt;
  }
  // Takes the text between the angle brackets. For "texture_2d<f32>" the bracket is at index 10 of
  // 15 characters, so the cut starts at 11 and is 15 - 10 - 2 = 3 long: "f32". It relies on the
  // closing bracket being the last character.
  char kind = wgsl::scalar_kind(type.substr(type.find('<') + 1, type.size() - type.find('<') - 2));
  // A float texture may be declared filterable or unfilterable in the layout, while integer
  // textures must match in signedness. A scalar kind outside these three raises no objection.
  bool fits = kind == 'f'   ? sample == TextureSampleType::Float || sample == TextureSampleType::UnfilterableFloat
              : kind == 'i' ? sample == TextureSampleType::Sint
              : kind == 'u' ? sample == TextureSampleType::Uint
                            : true;
  if (!fits) return "the texture's sample type differs from the shader's " + type;
  return std::nullopt;
}

// What the vertex and fragment runs of check_stage have in common. Three members are references to
// data of the create_render_pipeline call, so it must not outlive that call. Both runs append to
// the same pipeline, so a buffer used by both stages can be listed twice in its minimums.
struct StageCheck {
  const RenderPipelineDescriptor& pipeline;
  const PipelineLayoutState& layout;
  std::string what;
  HeadlessRenderPipeline& made;  // gathers the buffer sizes draws must bind
};

// Can a constant of this WGSL type hold the value?
bool fits(const std::string& type, double value) {
  // The range test also turns away NaN, because its comparisons are false. The floor test refuses
  // fractions: 3.0 passes, 3.5 does not. A double holds each 32-bit integer exactly, so the limits
  // are precise.
  if (type == "u32") return value >= 0 && value <= 4294967295.0 && value == std::floor(value);
  if (type == "i32") return value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value);
  // The bound is the largest finite f32. A larger double such as 1e39 is finite here but has no
  // finite f32 value, so testing isfinite alone would not do.
  if (type == "f32") return std::isfinite(value) && std::fabs(value) <= 3.4028234663852886e38;
  if (type == "f16") return std::isfinite(value) && std::fabs(value) <= 65504.0;
  // A bool takes any number, even NaN or infinity; a type not named above needs only a finite
  // value.
  return std::isfinite(value) || type == "bool";
}

// Finds the stage's entry point, then tests its constants, its resources against the pipeline
// layout, and its texture and sampler pairs, stopping at the first problem. On success the result
// points into the module's reflection, so it is usable only while the module lives. As a side
// effect it records the buffer sizes the shader needs in the pipeline being built.
Result<const wgsl::EntryPoint*> check_stage(const StageCheck& check, const ShaderModule& module_handle,
                                            const std::string& entry_name, const std::vector<ConstantEntry>& constants,
                                            wgsl::Stage stage, ShaderStage visibility) {
  const char* stage_name = stage == wgsl::Stage::Vertex ? "vertex" : "fragment";
  const HeadlessShaderModule* module = own<HeadlessShaderModule>(module_handle);
  if (!module) return fail(check.what + ": the " + stage_name + " stage has no shader module");
  const wgsl::Reflection& shader = module->reflection;
  std::string module_name = module->label.empty() ? "the shader module" : "shader module \"" + module->label + "\"";
  const wgsl::EntryPoint* entry = nullptr;
  // Without a name the stage must have exactly one entry point in the module. A module with one
  // vertex and one fragment function therefore needs no names, while two vertex functions are
  // refused as ambiguous.
  if (entry_name.empty()) {
    for (const auto& e : shader.entry_points) {
      if (e.stage != stage) continue;
      if (entry) return fail(check.what + ": " + module_name + " has several " + stage_name + " entry points; name one");
      entry = &e;
    }
    if (!entry) return fail(check.what + ": " + module_name + " has no " + stage_name + " entry point");
  } else {
    entry = shader.find_entry_point(entry_name);
    if (!entry) return fail(check.what + ": " + module_name + " has no entry point '" + entry_name + "'");
    if (entry->stage != stage) return fail(check.what + ": '" + entry_name + "' is not a " + stage_name + " entry point");
  }
  // Serves twice: it exposes a key given a second time, and afterwards it tells which constants
  // without a default have received a value.
  std::set<std::string> given;
  for (const auto& constant : constants) {
    // The key is looked up among the overrides of the whole module, not just those this entry
    // point uses, so one list of constants can serve several entry points.
    if (!shader.find_override(constant.key)) {
      return fail(check.what + ": " + module_name + " has no overridable constant '" + constant.key + "'");
    }
    if (!given.insert(constant.key).second) return fail(check.what + ": the constant '" + constant.key + "' is given twice");
    const wgsl::Override& value = *shader.find_override(constant.key);
    if (!fits(value.type, constant.value)) {
      return fail(check.what + ": the constant '" + constant.key + "' cannot hold " + std::to_string(constant.value) +
                  " as " + value.type);
    }
  }
  // Only the overrides this entry point uses need a value. One without a default that belongs to
  // another function of the module may stay unset.
  for (size_t index : entry->overrides) {
    const wgsl::Override& value = shader.overrides[index];
    if (!value.has_default && !given.count(value.name)) {
      return fail(check.what + ": the constant '" + value.name + "' has no default and no value");
    }
  }
  // The indices name just the resources this entry point uses, so a layout may hold further
  // entries that the shader never touches.
  for (size_t index : entry->bindings) {
    const wgsl::ResourceBinding& var = shader.bindings[index];
    std::string where = check.what + ": '" + entry->name + "' uses '" + var.name + "' at group " +
                        std::to_string(var.group) + " binding " + std::to_string(var.binding);
    // The layout can end before this group or have an empty slot for it. Both count as a missing
    // group, and the size test comes first so the index stays in range.
    if (var.group >= check.layout.groups.size() || !check.layout.groups[var.group]) {
      return fail(where + ", but the pipeline layout has no group " + std::to_string(var.group));
    }
    const BindGroupLayoutEntry* layout_entry = check.layout.groups[var.group]->find(var.binding);
    if (!layout_entry) return fail(where + ", which its group's layout lacks");
    if (!has_any(layout_entry->visibility, visibility)) {
      return fail(where + ", which the layout does not show to the " + stage_name + " stage");
    }
    if (auto mismatch = binding_mismatch(var, *layout_entry)) return fail(where + ": " + *mismatch);
    // A layout minimum of 0 makes no promise, so there is nothing to compare and the size is left
    // for draws to check. With a shader needing 80 bytes, a layout minimum of 64 is refused, while
    // 0, 80 and 96 pass.
    if (var.min_size > 0 && layout_entry->buffer.type != BufferBindingType::Undefined) {
      if (layout_entry->buffer.min_binding_size != 0 && layout_entry->buffer.min_binding_size < var.min_size) {
        return fail(where + ": the layout's minimum of " + std::to_string(layout_entry->buffer.min_binding_size) +
                    " bytes is less than the shader's " + std::to_string(var.min_size));
      }
      // The shader's own size is recorded even if the layout states a minimum, because the
      // shader's need is what a bound buffer has to meet.
      check.made.buffer_minimums.push_back({var.group, var.binding, var.min_size});
    }
  }
  // A depth or unfilterable texture is never read through a filtering sampler.
  for (const auto& [texture_index, sampler_index] : entry->sampled_pairs) {
    const wgsl::ResourceBinding& texture = shader.bindings[texture_index];
    const wgsl::ResourceBinding& sampler = shader.bindings[sampler_index];
    // The lookup repeats the group and entry tests so that a pair without a layout entry gives
    // null and is skipped below, instead of being dereferenced.
    auto entry_of = [&](const wgsl::ResourceBinding& var) -> const BindGroupLayoutEntry* {
      if (var.group >= check.layout.groups.size() || !check.layout.groups[var.group]) return nullptr;
      return check.layout.groups[var.group]->find(var.binding);
    };
    const BindGroupLayoutEntry* t = entry_of(texture);
    const BindGroupLayoutEntry* s = entry_of(sampler);
    // Only a filtering sampler can conflict. The same depth texture read through a comparison or
    // non-filtering sampler passes.
    if (!t || !s || s->sampler.type != SamplerBindingType::Filtering) continue;
    if (t->texture.sample_type == TextureSampleType::Depth || t->texture.sample_type == TextureSampleType::UnfilterableFloat) {
      return fail(check.what + ": '" + entry->name + "' samples '" + texture.name + "', which is not filterable, through the filtering sampler '" +
                  sampler.name + "'");
    }
  }
  return entry;
}

}  // namespace

// Checks the layout and fixed state first and the shaders last, since the shader checks use the
// attribute table built on the way. The pipeline object is filled in as checks pass and is dropped
// on a refusal. Whichever way it ends, one record is added to the device's list.
Result<RenderPipeline> HeadlessDevice::create_render_pipeline(const RenderPipelineDescriptor& d) {
  // Every attempt is kept for the device description, so the reference check sees
  // the refused ones too.
  PipelineRecord record;
  record.descriptor = d;
  // Each failure after this point has to leave through this helper, or the attempt would go
  // unrecorded. It moves the record away, so its result must be returned at once. A refused
  // attempt yields no pipeline, so it draws an object id of its own.
  auto refuse = [&](std::string text) -> Result<RenderPipeline> {
    record.id = next_object_id();
    record.error = text;
    pipelines.push_back(std::move(record));
    return fail(std::move(text));
  };
  std::string what = d.label.empty() ? "render pipeline" : "render pipeline \"" + d.label + "\"";
  const PipelineLayoutState* layout = own<PipelineLayoutState>(d.layout);
  if (!layout) return refuse(what + ": the pipeline layout is missing");

  auto pipeline = std::make_shared<HeadlessRenderPipeline>();
  pipeline->label = d.label;
  pipeline->descriptor = d;

  // Vertex buffers.
  if (d.vertex.buffers.size() > limits.max_vertex_buffers) {
    return refuse(what + ": " + std::to_string(d.vertex.buffers.size()) + " vertex buffers exceed the limit of " +
                  std::to_string(limits.max_vertex_buffers));
  }
  // Maps each shader location to its attribute across all vertex buffers, with null for a location
  // nobody supplies. The buffer loop fills it and the vertex input check reads it.
  std::vector<const VertexAttribute*> by_location(limits.max_vertex_attributes, nullptr);
  size_t attribute_count = 0;
  for (size_t slot = 0; slot < d.vertex.buffers.size(); ++slot) {
    const VertexBufferLayout& buffer = d.vertex.buffers[slot];
    std::string where = what + ", vertex buffer " + std::to_string(slot);
    // A stride of 0 passes both tests. Otherwise 12 is accepted and 14 is refused.
    if (buffer.array_stride > limits.max_vertex_buffer_array_stride || buffer.array_stride % 4 != 0) {
      return refuse(where + ": the stride " + std::to_string(buffer.array_stride) + " must be a multiple of 4 up to " +
                    std::to_string(limits.max_vertex_buffer_array_stride));
    }
    // Ends up as the furthest byte that an attribute of this buffer reaches within one element; it
    // stays 0 for a buffer without attributes.
    uint64_t element = 0;
    for (const VertexAttribute& attribute : buffer.attributes) {
      ++attribute_count;
      uint32_t bytes = vertex_format_bytes(attribute.format);
      // This must come before the table is indexed, because the table has just as many slots as
      // the limit allows locations.
      if (attribute.shader_location >= limits.max_vertex_attributes) {
        return refuse(where + ": the location " + std::to_string(attribute.shader_location) + " is too large");
      }
      if (by_location[attribute.shader_location]) {
        return refuse(where + ": the location " + std::to_string(attribute.shader_location) + " is given twice");
      }
      // The loop variable is a reference, so this is the address of the descriptor's own attribute
      // and stays valid after the loop.
      by_location[attribute.shader_location] = &attribute;
      // Attributes align to their own size, but to no more than 4 bytes. A 2-byte format may sit
      // at offset 6, while a 12-byte one needs a multiple of 4.
      if (attribute.offset % std::min<uint32_t>(4, bytes) != 0) {
        return refuse(where + ": the offset " + std::to_string(attribute.offset) + " is not aligned");
      }
      // An attribute may end exactly at the stride. Offset 8 with 12 bytes ends at 20, which fits
      // a stride of 20 but not one of 16. With a stride of 0 there is no next element to run into,
      // so the end is not limited.
      uint64_t end = attribute.offset + bytes;
      if (buffer.array_stride != 0 && end > buffer.array_stride) {
        return refuse(where + ": the attribute at location " + std::to_string(attribute.shader_location) +
                      " reaches past the stride");
      }
      element = std::max(element, end);
    }
    // One entry is added per slot, empty layouts included, so that the index here equals the
    // vertex buffer slot.
    pipeline->element_bytes.push_back(element);
  }
  if (attribute_count > limits.max_vertex_attributes) return refuse(what + ": too many vertex attributes");

  // Primitive, depth, multisample.
  bool strip = d.primitive.topology == PrimitiveTopology::LineStrip ||
               d.primitive.topology == PrimitiveTopology::TriangleStrip;
  if (!strip && d.primitive.strip_index_format != IndexFormat::Undefined) {
    return refuse(what + ": a strip index format for a list topology");
  }
  if (d.primitive.unclipped_depth) return refuse(what + ": unclipped depth needs a feature this layer does not offer");
  if (d.depth_stencil) {
    const DepthStencilState& ds = *d.depth_stencil;
    if (!format_info(ds.format).depth) {
      return refuse(what + ": " + std::string(name_of(ds.format)) + " is not a depth format");
    }
    if (ds.depth_compare == CompareFunction::Undefined) return refuse(what + ": the depth compare function is missing");
    // Either bias term alone is enough to require triangles; lines and points pass when both are
    // zero.
    if ((ds.depth_bias != 0 || ds.depth_bias_slope_scale != 0) &&
        d.primitive.topology != PrimitiveTopology::TriangleList &&
        d.primitive.topology != PrimitiveTopology::TriangleStrip) {
      return refuse(what + ": depth bias applies to triangles only");
    }
    pipeline->depth_format = ds.format;
  }
  if (d.multisample.count != 1 && d.multisample.count != 4) {
    return refuse(what + ": the sample count must be 1 or 4, not " + std::to_string(d.multisample.count));
  }
  if (d.multisample.alpha_to_coverage_enabled && d.multisample.count == 1) {
    return refuse(what + ": alpha to coverage needs multisampling");
  }
  pipeline->sample_count = d.multisample.count;
  const HeadlessAdapter& adapter = *this->adapter;
  // Support for four samples differs by format and adapter, so the depth format is asked here and
  // each colour format in the loop below.
  if (d.multisample.count == 4 && d.depth_stencil &&
      !has_all(format_features(adapter, d.depth_stencil->format).flags, TextureFormatFeatureFlags::MultisampleX4)) {
    return refuse(what + ": " + std::string(name_of(d.depth_stencil->format)) + " cannot be multisampled");
  }

  // Colour targets.
  if (d.fragment) {
    if (d.fragment->targets.size() > limits.max_color_attachments) return refuse(what + ": too many colour targets");
    for (size_t i = 0; i < d.fragment->targets.size(); ++i) {
      const ColorTargetState& target = d.fragment->targets[i];
      std::string where = what + ", colour target " + std::to_string(i);
      // A gap between targets is kept as an undefined entry, so that an index in color_formats
      // stays equal to the target's index and to the shader's output location.
      if (target.format == TextureFormat::Undefined) {
        pipeline->color_formats.push_back(TextureFormat::Undefined);
        continue;
      }
      const FormatInfo& info = format_info(target.format);
      TextureFormatFeatures features = format_features(adapter, target.format);
      // Being usable as a render attachment is not enough for a colour target, because depth
      // formats can have that usage too; hence the separate depth test.
      if (info.depth || !has_all(features.allowed_usages, TextureUsage::RenderAttachment)) {
        return refuse(where + ": " + std::string(name_of(target.format)) + " cannot be rendered to");
      }
      if (target.blend && !has_all(features.flags, TextureFormatFeatureFlags::Blendable)) {
        return refuse(where + ": " + std::string(name_of(target.format)) + " cannot be blended");
      }
      if (target.blend) {
        for (const BlendComponent& c : {target.blend->color, target.blend->alpha}) {
          // Minimum and maximum work on the bare source and destination values, so any factor
          // other than one would be a request that has no effect.
          bool min_max = c.operation == BlendOperation::Min || c.operation == BlendOperation::Max;
          if (min_max && (c.src_factor != BlendFactor::One || c.dst_factor != BlendFactor::One)) {
            return refuse(where + ": min and max blending take the factor one on both sides");
          }
        }
      }
      if (d.multisample.count == 4 && !has_all(features.flags, TextureFormatFeatureFlags::MultisampleX4)) {
        return refuse(where + ": " + std::string(name_of(target.format)) + " cannot be multisampled");
      }
      pipeline->color_formats.push_back(target.format);
    }
  }
  // Trailing gaps carry no information, so they go: {A, none, none} becomes {A}, while {none, A}
  // keeps both. A list of gaps alone becomes empty, which is why this runs before the next test.
  while (!pipeline->color_formats.empty() && pipeline->color_formats.back() == TextureFormat::Undefined) {
    pipeline->color_formats.pop_back();
  }
  if (pipeline->color_formats.empty() && !d.depth_stencil) {
    return refuse(what + ": a pipeline needs a colour target or a depth attachment");
  }

  // The shaders against the layout and the vertex buffers.
  StageCheck check{d, *layout, what, *pipeline};
  // The vertex stage goes first because the fragment stage's inputs are then compared with its
  // outputs.
  auto vertex = check_stage(check, d.vertex.module, d.vertex.entry_point, d.vertex.constants, wgsl::Stage::Vertex,
                            ShaderStage::Vertex);
  if (!vertex) return refuse(vertex.error());
  for (const wgsl::Location& input : (*vertex)->inputs) {
    const VertexAttribute* attribute =
        input.location < by_location.size() ? by_location[input.location] : nullptr;
    if (!attribute) {
      return refuse(what + ": the vertex input '" + input.name + "' at location " + std::to_string(input.location) +
                    " has no vertex attribute");
    }
    // Only the scalar kind, such as float or signed integer, has to agree; the number of
    // components is not compared. A kind of 0 means the type has no such class and is let through.
    char kind = wgsl::scalar_kind(input.type);
    if (kind != 0 && kind != vertex_format_kind(attribute->format)) {
      return refuse(what + ": the vertex input '" + input.name + "' is " + input.type + ", its attribute " +
                    std::string(name_of(attribute->format)));
    }
  }
  if (d.fragment) {
    auto fragment = check_stage(check, d.fragment->module, d.fragment->entry_point, d.fragment->constants,
                                wgsl::Stage::Fragment, ShaderStage::Fragment);
    if (!fragment) return refuse(fragment.error());
    // Stages are joined by location number. Outputs that the fragment stage does not read raise no
    // objection.
    for (const wgsl::Location& input : (*fragment)->inputs) {
      const auto& written = (*vertex)->outputs;
      if (std::none_of(written.begin(), written.end(), [&](const wgsl::Location& o) { return o.location == input.location; })) {
        return refuse(what + ": '" + (*fragment)->name + "' reads location " + std::to_string(input.location) + " ('" +
                      input.name + "'), which '" + (*vertex)->name + "' does not write");
      }
    }
    const auto& outputs = (*fragment)->outputs;
    for (size_t i = 0; i < d.fragment->targets.size(); ++i) {
      const ColorTargetState& target = d.fragment->targets[i];
      if (target.format == TextureFormat::Undefined) continue;
      auto output = std::find_if(outputs.begin(), outputs.end(),
                                 [&](const wgsl::Location& o) { return o.location == i; });
      if (output == outputs.end()) {
        // A target that receives no output is acceptable only if its write mask is empty;
        // otherwise the pixels written there would have no defined value.
        if (target.write_mask != ColorWriteMask::None) {
          return refuse(what + ": '" + (*fragment)->name + "' writes no colour at location " + std::to_string(i) +
                        " for its target");
        }
        continue;
      }
      char kind = wgsl::scalar_kind(output->type);
      TextureSampleType sample = format_info(target.format).sample_type;
      // Both float sample types count as float. An f32 output suits an RGBA8Unorm target, while a
      // u32 output to the same target is refused.
      bool float_target = sample == TextureSampleType::Float || sample == TextureSampleType::UnfilterableFloat;
      if (kind != 0 && float_target != (kind == 'f')) {
        return refuse(what + ": the output at location " + std::to_string(i) + " is " + output->type + ", the target " +
                      std::string(name_of(target.format)));
      }
    }
  }

  // An accepted attempt carries the pipeline's own id, so its record can be matched to the object
  // handed out.
  record.id = pipeline->id;
  pipelines.push_back(std::move(record));
  return RenderPipeline(pipeline);
}

}  // namespace tavorin::gpu::headless
