#pragma once
// The engine's graphics layer, in WebGPU's terms: objects, descriptors, enums and their
// values are spelt as Dawn's C++ interface spells them (TextureFormat::RGBA8UnormSrgb,
// TexelCopyTextureInfo, AdapterType::CPU), so a reader who knows WebGPU knows these.
// Methods and fields are written in the house's lower case with underscores
// (create_buffer, mip_level_count). A few names are this layer's own, with no WebGPU
// counterpart; each says so where it is declared.
//
// One interface over several back ends, in the manner of a driver table: the
// headless back end (gpu/headless.hpp) validates and records without drawing, the
// native one runs on a real WebGPU implementation; which one runs is chosen when the
// instance is made (gpu/instance.hpp) and nothing else names it.
//
// Objects are reference-counted handles: copying one shares the object, and an
// object lives while any handle, bind group, pipeline or recorded command refers to
// it. A default-constructed handle is empty. Descriptors hold handles, as WebGPU's
// own descriptors hold objects.
//
// Every failure comes back as a value with English text: creation returns
// Result<Handle>, recording returns Status (and the encoder keeps the first error,
// so finish() fails with it too). Validation errors never abort the process.
//
// Only what the renderer uses is here: 2-D textures (with array layers, cube views,
// mips and 1 or 4 samples), render pipelines (no compute), queue writes, copies into
// buffers and reading buffers back by mapping.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavorin::gpu {

// ---------------------------------------------------------------------------------
// Flags

template <class E>
struct EnableFlags : std::false_type {};

template <class E>
  requires EnableFlags<E>::value
constexpr E operator|(E a, E b) {
  return E(uint32_t(a) | uint32_t(b));
}
template <class E>
  requires EnableFlags<E>::value
constexpr E operator&(E a, E b) {
  return E(uint32_t(a) & uint32_t(b));
}
template <class E>
  requires EnableFlags<E>::value
constexpr bool has_all(E value, E wanted) {
  return (uint32_t(value) & uint32_t(wanted)) == uint32_t(wanted);
}
template <class E>
  requires EnableFlags<E>::value
constexpr bool has_any(E value, E wanted) {
  return (uint32_t(value) & uint32_t(wanted)) != 0;
}

enum class BufferUsage : uint32_t {
  None = 0,
  MapRead = 1 << 0,
  MapWrite = 1 << 1,
  CopySrc = 1 << 2,
  CopyDst = 1 << 3,
  Index = 1 << 4,
  Vertex = 1 << 5,
  Uniform = 1 << 6,
  Storage = 1 << 7,
  Indirect = 1 << 8,
};
template <>
struct EnableFlags<BufferUsage> : std::true_type {};

enum class TextureUsage : uint32_t {
  None = 0,
  CopySrc = 1 << 0,
  CopyDst = 1 << 1,
  TextureBinding = 1 << 2,
  StorageBinding = 1 << 3,
  RenderAttachment = 1 << 4,
};
template <>
struct EnableFlags<TextureUsage> : std::true_type {};

enum class ShaderStage : uint32_t {
  None = 0,
  Vertex = 1 << 0,
  Fragment = 1 << 1,
  Compute = 1 << 2,
};
template <>
struct EnableFlags<ShaderStage> : std::true_type {};

enum class ColorWriteMask : uint32_t {
  None = 0,
  Red = 1,
  Green = 2,
  Blue = 4,
  Alpha = 8,
  All = 15,
};
template <>
struct EnableFlags<ColorWriteMask> : std::true_type {};

// What an adapter can do with one texture format. Ours: WebGPU fixes these per format
// and has no query for them, but the devices this layer runs on differ.
enum class TextureFormatFeatureFlags : uint32_t {
  None = 0,
  Filterable = 1 << 0,
  MultisampleX4 = 1 << 1,
  MultisampleResolve = 1 << 2,
  Blendable = 1 << 3,
};
template <>
struct EnableFlags<TextureFormatFeatureFlags> : std::true_type {};

// ---------------------------------------------------------------------------------
// Enums

enum class TextureFormat : uint32_t {
  Undefined,
  R8Unorm,
  R32Float,
  RGBA8Unorm,
  RGBA8UnormSrgb,
  BGRA8Unorm,
  BGRA8UnormSrgb,
  RGBA16Float,
  RGBA32Float,
  Depth32Float,
  BC1RGBAUnorm,
  BC1RGBAUnormSrgb,
  BC3RGBAUnorm,
  BC3RGBAUnormSrgb,
};

enum class TextureDimension : uint32_t { e2D };
enum class TextureViewDimension : uint32_t { Undefined, e2D, e2DArray, Cube };
enum class TextureAspect : uint32_t { All, DepthOnly };

enum class AddressMode : uint32_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : uint32_t { Nearest, Linear };
enum class MipmapFilterMode : uint32_t { Nearest, Linear };
enum class CompareFunction : uint32_t {
  Undefined,
  Never,
  Less,
  Equal,
  LessEqual,
  Greater,
  NotEqual,
  GreaterEqual,
  Always,
};

enum class BufferBindingType : uint32_t { Undefined, Uniform, Storage, ReadOnlyStorage };
enum class SamplerBindingType : uint32_t { Undefined, Filtering, NonFiltering, Comparison };
enum class TextureSampleType : uint32_t { Undefined, Float, UnfilterableFloat, Depth, Sint, Uint };

enum class VertexFormat : uint32_t {
  Unorm8x4,
  Snorm8x4,
  Uint8x4,
  Uint32,
  Sint32,
  Float32,
  Float32x2,
  Float32x3,
  Float32x4,
};
enum class VertexStepMode : uint32_t { Vertex, Instance };
enum class IndexFormat : uint32_t { Undefined, Uint16, Uint32 };
enum class PrimitiveTopology : uint32_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class FrontFace : uint32_t { CCW, CW };
enum class CullMode : uint32_t { None, Front, Back };
enum class StencilOperation : uint32_t { Keep, Zero, Replace, Invert, IncrementClamp, DecrementClamp };

enum class BlendFactor : uint32_t {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha,
};
enum class BlendOperation : uint32_t { Add, Subtract, ReverseSubtract, Min, Max };

enum class LoadOp : uint32_t { Clear, Load };
enum class MapMode : uint32_t { Read };
enum class StoreOp : uint32_t { Store, Discard };

enum class PowerPreference : uint32_t { Undefined, LowPower, HighPerformance };
enum class AdapterType : uint32_t { Unknown, IntegratedGPU, DiscreteGPU, CPU };
enum class FeatureName : uint32_t { TextureCompressionBC };
// Ours: how the device should weigh speed against memory. WebGPU has no such hint and
// neither back end acts on it.
enum class MemoryHints : uint32_t { Performance, MemoryUsage };

enum class PresentMode : uint32_t { Fifo, Mailbox, Immediate };
enum class CompositeAlphaMode : uint32_t { Auto, Opaque, Premultiplied };
// A surface here never reports a suboptimal texture, so SuccessSuboptimal is left out.
enum class SurfaceGetCurrentTextureStatus : uint32_t { SuccessOptimal, Timeout, Outdated, Lost, Error };

// Names as WebGPU's JavaScript spelling writes them ("rgba16float", "uniform", ...):
// the texts of error messages and of the device description.
std::string_view name_of(TextureFormat format);
std::string_view name_of(TextureViewDimension dimension);
std::string_view name_of(VertexFormat format);
std::string_view name_of(AdapterType type);
std::string_view name_of(FeatureName feature);

// ---------------------------------------------------------------------------------
// Plain records

struct Extent3D {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth_or_array_layers = 1;
};

struct Origin3D {
  uint32_t x = 0, y = 0, z = 0;
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

// The subset of WebGPU's limits that this layer checks.
struct Limits {
  uint32_t max_texture_dimension_2d = 8192;
  uint32_t max_texture_array_layers = 256;
  uint32_t max_bind_groups = 4;
  uint32_t max_bindings_per_bind_group = 1000;
  uint32_t max_sampled_textures_per_shader_stage = 16;
  uint32_t max_samplers_per_shader_stage = 16;
  uint32_t max_uniform_buffers_per_shader_stage = 12;
  uint32_t max_storage_buffers_per_shader_stage = 8;
  uint64_t max_uniform_buffer_binding_size = 65536;
  uint64_t max_storage_buffer_binding_size = 134217728;
  uint32_t min_uniform_buffer_offset_alignment = 256;
  uint32_t min_storage_buffer_offset_alignment = 256;
  uint32_t max_vertex_buffers = 8;
  uint64_t max_buffer_size = 268435456;
  uint32_t max_vertex_attributes = 16;
  uint32_t max_vertex_buffer_array_stride = 2048;
  uint32_t max_color_attachments = 8;
  uint32_t max_anisotropy = 16;  // ours: the most a sampler may ask for; not a WebGPU limit

  friend bool operator==(const Limits&, const Limits&) = default;
};

struct SupportedFeatures {
  std::vector<FeatureName> names;
  bool has(FeatureName feature) const;
};

// WebGPU's adapter info, shortened to what the stats show: `name` is its device
// description; `backend_name` is ours.
struct AdapterInfo {
  std::string name;
  std::string vendor;
  AdapterType adapter_type = AdapterType::Unknown;
  std::string backend_name;  // the back end's short name: "headless", "dawn-opengles", ...
};

// Optional abilities below the WebGPU baseline that the renderer asks about. Ours:
// WebGPU offers them everywhere, but an adapter that rasterises on the processor is
// too slow at them to offer them here.
struct DownlevelCapabilities {
  bool anisotropic_filtering = false;
};

// Ours, with TextureFormatFeatureFlags.
struct TextureFormatFeatures {
  TextureUsage allowed_usages = TextureUsage::None;
  TextureFormatFeatureFlags flags = TextureFormatFeatureFlags::None;
};

// ---------------------------------------------------------------------------------
// Handles

// The back ends' objects behind the handles (gpu/backend.hpp).
namespace detail {
struct InstanceState;
struct AdapterState;
struct DeviceState;
struct QueueState;
struct SurfaceState;
struct BufferState;
struct TextureState;
struct TextureViewState;
struct SamplerState;
struct BindGroupLayoutState;
struct BindGroupState;
struct ShaderModuleState;
struct PipelineLayoutState;
struct RenderPipelineState;
struct CommandEncoderState;
struct RenderPassState;
struct CommandBufferState;
// How back ends reach the object behind a handle (gpu/backend.hpp).
struct StateAccess;
}  // namespace detail

template <class State>
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }
  friend bool operator==(const Handle& a, const Handle& b) { return a.state_ == b.state_; }

 protected:
  std::shared_ptr<State> state_;

 private:
  friend struct detail::StateAccess;
};

struct BufferDescriptor;
struct BufferInitDescriptor;
struct TextureDescriptor;
struct TextureViewDescriptor;
struct SamplerDescriptor;
struct BindGroupLayoutDescriptor;
struct BindGroupDescriptor;
struct ShaderModuleDescriptor;
struct PipelineLayoutDescriptor;
struct RenderPipelineDescriptor;
struct CommandEncoderDescriptor;
struct RenderPassDescriptor;
struct TexelCopyTextureInfo;
struct TexelCopyBufferInfo;
struct TexelCopyBufferLayout;
struct DeviceDescriptor;
struct RequestAdapterOptions;
struct SurfaceConfiguration;
struct SurfaceCapabilities;
struct SurfaceTexture;

// Gives up the rest of the calling thread's time slice.
void yield_thread();

// An asynchronous request, answered by polling (ours: it stands for WebGPU's futures
// and callbacks). poll() gives nothing while the request is pending and the answer
// once it is done; wait() polls, yielding the thread between polls, until the answer
// comes.
template <class T>
class Pending {
 public:
  using Answer = std::optional<Result<T>>;
  // An answer known at once.
  explicit Pending(Result<T> answer) : answer_(std::make_shared<Answer>(std::move(answer))) {}
  // An answer that `step` gives once it is ready (it is called by each poll until then).
  Pending(std::shared_ptr<Answer> answer, std::function<void()> step)
      : answer_(std::move(answer)), step_(std::move(step)) {}
  std::optional<Result<T>> poll() const {
    if (!*answer_ && step_) step_();
    return *answer_;
  }
  Result<T> wait() const {
    for (;;) {
      if (auto answer = poll()) return *answer;
      yield_thread();
    }
  }

 private:
  std::shared_ptr<Answer> answer_;
  std::function<void()> step_;
};

// ---------------------------------------------------------------------------------
// Objects

class Texture;

class Buffer : public Handle<detail::BufferState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
  uint64_t size() const;
  BufferUsage usage() const;
  // Frees the buffer's memory now; later uses of it fail.
  void destroy();
  // Maps a range of a MapRead buffer for reading; the answer comes once the work
  // submitted before the call that writes it is done.
  Pending<void> map_async(MapMode mode, uint64_t offset, uint64_t size);
  // The mapped bytes, valid until unmap().
  Result<std::span<const uint8_t>> get_const_mapped_range(uint64_t offset, uint64_t size) const;
  void unmap();
};

class TextureView : public Handle<detail::TextureViewState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
  TextureFormat format() const;
  TextureViewDimension dimension() const;
  Texture texture() const;
};

class Texture : public Handle<detail::TextureState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
  uint32_t width() const;
  uint32_t height() const;
  uint32_t depth_or_array_layers() const;
  uint32_t mip_level_count() const;
  uint32_t sample_count() const;
  TextureFormat format() const;
  TextureUsage usage() const;
  // How the texture is bound: 2d, 2d-array or cube.
  TextureViewDimension texture_binding_view_dimension() const;
  Result<TextureView> create_view() const;
  Result<TextureView> create_view(const TextureViewDescriptor& descriptor) const;
  // Frees the texture's memory now; later uses of it fail.
  void destroy();
};

class Sampler : public Handle<detail::SamplerState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

class BindGroupLayout : public Handle<detail::BindGroupLayoutState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

class BindGroup : public Handle<detail::BindGroupState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

class ShaderModule : public Handle<detail::ShaderModuleState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

class PipelineLayout : public Handle<detail::PipelineLayoutState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

class RenderPipeline : public Handle<detail::RenderPipelineState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

class CommandBuffer : public Handle<detail::CommandBufferState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
};

// Records one render pass. Every call returns the failure it finds; the first
// failure also makes the encoder's finish() fail. A back end that checks commands
// only when the encoder finishes (as WebGPU implementations do) reports them there.
class RenderPassEncoder : public Handle<detail::RenderPassState> {
 public:
  using Handle::Handle;
  Status set_pipeline(const RenderPipeline& pipeline);
  // An empty group unbinds the index.
  Status set_bind_group(uint32_t index, const BindGroup& group);
  Status set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset = 0,
                           std::optional<uint64_t> size = std::nullopt);
  Status set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset = 0,
                          std::optional<uint64_t> size = std::nullopt);
  Status set_viewport(float x, float y, float width, float height, float min_depth,
                      float max_depth);
  Status draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
              uint32_t first_instance = 0);
  Status draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                      int32_t base_vertex = 0, uint32_t first_instance = 0);
  Status end();
};

class CommandEncoder : public Handle<detail::CommandEncoderState> {
 public:
  using Handle::Handle;
  // A pass that fails its checks is not begun; the failure is also kept for finish().
  Result<RenderPassEncoder> begin_render_pass(const RenderPassDescriptor& descriptor);
  Status copy_buffer_to_buffer(const Buffer& source, uint64_t source_offset, const Buffer& destination,
                               uint64_t destination_offset, uint64_t size);
  Status copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                                const Extent3D& size);
  Result<CommandBuffer> finish();
};

class Queue : public Handle<detail::QueueState> {
 public:
  using Handle::Handle;
  Status write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data);
  // The staged write (ours; WebGPU has none): a writable view of `size` bytes of the
  // buffer at `offset`, valid until the next call on this queue; what the caller
  // writes there is the buffer's new contents.
  Result<std::span<uint8_t>> write_buffer_with(const Buffer& buffer, uint64_t offset,
                                               uint64_t size);
  Status write_texture(const TexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                       const TexelCopyBufferLayout& layout, const Extent3D& size);
  Status submit(std::span<const CommandBuffer> command_buffers);
};

class Device : public Handle<detail::DeviceState> {
 public:
  using Handle::Handle;
  const std::string& label() const;
  Queue queue() const;
  const SupportedFeatures& features() const;
  const Limits& limits() const;
  Result<Buffer> create_buffer(const BufferDescriptor& descriptor) const;
  // Ours: WebGPU fills a new buffer by mapping it at creation, which this layer
  // refuses; this makes the buffer and writes its contents in one call.
  Result<Buffer> create_buffer_init(const BufferInitDescriptor& descriptor) const;
  Result<Texture> create_texture(const TextureDescriptor& descriptor) const;
  Result<Sampler> create_sampler(const SamplerDescriptor& descriptor) const;
  Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
  Result<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) const;
  Result<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) const;
  Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  Result<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  Result<CommandEncoder> create_command_encoder() const;
  Result<CommandEncoder> create_command_encoder(const CommandEncoderDescriptor& descriptor) const;
  // How many objects the device has made, and how many creations it refused.
  uint64_t created_objects() const;
  uint64_t refused_creations() const;
  // The device was lost (the failure of every later call says why).
  bool lost() const;
  // Loses the device at once: its memory is freed and every later call fails.
  void destroy();
};

class Adapter : public Handle<detail::AdapterState> {
 public:
  using Handle::Handle;
  const AdapterInfo& info() const;
  const SupportedFeatures& features() const;
  const Limits& limits() const;
  DownlevelCapabilities downlevel_capabilities() const;
  TextureFormatFeatures texture_format_features(TextureFormat format) const;
  Pending<Device> request_device(const DeviceDescriptor& descriptor) const;
};

class Surface : public Handle<detail::SurfaceState> {
 public:
  using Handle::Handle;
  SurfaceCapabilities capabilities(const Adapter& adapter) const;
  // Ours: the configuration an adapter would choose at this size, or none when the
  // surface supports no format or present mode for it.
  std::optional<SurfaceConfiguration> default_config(const Adapter& adapter, uint32_t width,
                                                     uint32_t height) const;
  Status configure(const Device& device, const SurfaceConfiguration& config);
  SurfaceTexture get_current_texture();
  // Shows the current texture; it must have been acquired and not yet presented.
  Status present();
};

class Instance : public Handle<detail::InstanceState> {
 public:
  using Handle::Handle;
  Pending<Adapter> request_adapter(const RequestAdapterOptions& options) const;
  Pending<Adapter> request_adapter() const;
};

// ---------------------------------------------------------------------------------
// Descriptors

struct BufferDescriptor {
  std::string label;
  uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  bool mapped_at_creation = false;  // refused: buffers are filled by queue writes
};

// Ours, for Device::create_buffer_init: a buffer made with its contents; the size is
// the contents' size rounded up to 4.
struct BufferInitDescriptor {
  std::string label;
  std::span<const uint8_t> contents;
  BufferUsage usage = BufferUsage::None;
};

struct TextureDescriptor {
  std::string label;
  Extent3D size;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::e2D;
  TextureFormat format = TextureFormat::Undefined;
  TextureUsage usage = TextureUsage::None;
  std::vector<TextureFormat> view_formats;
  // The one view dimension the texture may be bound with, as devices that cannot
  // reinterpret layers at binding time require: Undefined means 2d for one layer and
  // 2d-array for several, so a cube texture says Cube here.
  TextureViewDimension texture_binding_view_dimension = TextureViewDimension::Undefined;
};

struct TextureViewDescriptor {
  std::string label;
  TextureFormat format = TextureFormat::Undefined;                   // the texture's
  TextureViewDimension dimension = TextureViewDimension::Undefined;  // from the texture
  TextureAspect aspect = TextureAspect::All;
  uint32_t base_mip_level = 0;
  std::optional<uint32_t> mip_level_count;  // the rest of the mips
  uint32_t base_array_layer = 0;
  std::optional<uint32_t> array_layer_count;  // the rest of the layers (1 for 2-D)
};

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  MipmapFilterMode mipmap_filter = MipmapFilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  CompareFunction compare = CompareFunction::Undefined;
  uint16_t max_anisotropy = 1;
};

struct BufferBindingLayout {
  BufferBindingType type = BufferBindingType::Undefined;
  bool has_dynamic_offset = false;
  uint64_t min_binding_size = 0;
  friend bool operator==(const BufferBindingLayout&, const BufferBindingLayout&) = default;
};

struct SamplerBindingLayout {
  SamplerBindingType type = SamplerBindingType::Undefined;
  friend bool operator==(const SamplerBindingLayout&, const SamplerBindingLayout&) = default;
};

struct TextureBindingLayout {
  TextureSampleType sample_type = TextureSampleType::Undefined;
  TextureViewDimension view_dimension = TextureViewDimension::Undefined;
  bool multisampled = false;
  friend bool operator==(const TextureBindingLayout&, const TextureBindingLayout&) = default;
};

// Exactly one of buffer, sampler and texture has a type other than Undefined.
struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  ShaderStage visibility = ShaderStage::None;
  BufferBindingLayout buffer;
  SamplerBindingLayout sampler;
  TextureBindingLayout texture;
  friend bool operator==(const BindGroupLayoutEntry&, const BindGroupLayoutEntry&) = default;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

// One resource of a bind group: a buffer range, a sampler or a texture view.
struct BindGroupEntry {
  uint32_t binding = 0;
  Buffer buffer;
  uint64_t offset = 0;
  std::optional<uint64_t> size;  // the rest of the buffer
  Sampler sampler;
  TextureView texture_view;

  static BindGroupEntry of(uint32_t binding, const Buffer& buffer, uint64_t offset = 0,
                           std::optional<uint64_t> size = std::nullopt);
  static BindGroupEntry of(uint32_t binding, const Sampler& sampler);
  static BindGroupEntry of(uint32_t binding, const TextureView& view);
};

struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};

struct ShaderModuleDescriptor {
  std::string label;
  std::string code;  // WGSL
};

// An empty slot (nullopt) is a group the pipelines of this layout do not use.
struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::optional<BindGroupLayout>> bind_group_layouts;
};

struct ConstantEntry {
  std::string key;
  double value = 0;
};

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

struct VertexState {
  ShaderModule module;
  std::string entry_point;
  std::vector<ConstantEntry> constants;
  std::vector<VertexBufferLayout> buffers;
};

struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  IndexFormat strip_index_format = IndexFormat::Undefined;
  FrontFace front_face = FrontFace::CCW;
  CullMode cull_mode = CullMode::None;
  bool unclipped_depth = false;
};

struct StencilFaceState {
  CompareFunction compare = CompareFunction::Always;
  StencilOperation fail_op = StencilOperation::Keep;
  StencilOperation depth_fail_op = StencilOperation::Keep;
  StencilOperation pass_op = StencilOperation::Keep;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Undefined;
  bool depth_write_enabled = false;
  CompareFunction depth_compare = CompareFunction::Always;
  StencilFaceState stencil_front;
  StencilFaceState stencil_back;
  uint32_t stencil_read_mask = 0;
  uint32_t stencil_write_mask = 0;
  int32_t depth_bias = 0;
  float depth_bias_slope_scale = 0;
  float depth_bias_clamp = 0;
};

struct MultisampleState {
  uint32_t count = 1;
  uint32_t mask = 0xFFFFFFFFu;
  bool alpha_to_coverage_enabled = false;
};

struct BlendComponent {
  BlendOperation operation = BlendOperation::Add;
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Undefined;
  std::optional<BlendState> blend;
  ColorWriteMask write_mask = ColorWriteMask::All;
};

struct FragmentState {
  ShaderModule module;
  std::string entry_point;
  std::vector<ConstantEntry> constants;
  std::vector<ColorTargetState> targets;
};

struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  VertexState vertex;
  PrimitiveState primitive;
  std::optional<DepthStencilState> depth_stencil;
  MultisampleState multisample;
  std::optional<FragmentState> fragment;
};

struct RenderPassColorAttachment {
  TextureView view;
  TextureView resolve_target;  // may be empty
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  Color clear_value;
};

struct RenderPassDepthStencilAttachment {
  TextureView view;
  LoadOp depth_load_op = LoadOp::Clear;
  StoreOp depth_store_op = StoreOp::Store;
  float depth_clear_value = 0.0f;
  // The pass only reads the depth: no load or store operation may be given then.
  bool depth_read_only = false;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment;
};

struct CommandEncoderDescriptor {
  std::string label;
};

struct TexelCopyTextureInfo {
  Texture texture;
  uint32_t mip_level = 0;
  Origin3D origin;
  TextureAspect aspect = TextureAspect::All;
};

struct TexelCopyBufferLayout {
  uint64_t offset = 0;
  std::optional<uint32_t> bytes_per_row;
  std::optional<uint32_t> rows_per_image;
};

struct TexelCopyBufferInfo {
  TexelCopyBufferLayout layout;
  Buffer buffer;
};

struct DeviceDescriptor {
  std::string label;
  std::vector<FeatureName> required_features;
  std::optional<Limits> required_limits;  // the WebGPU defaults when absent
  MemoryHints memory_hints = MemoryHints::Performance;
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::Undefined;
  bool force_fallback_adapter = false;
  Surface compatible_surface;
};

struct SurfaceConfiguration {
  TextureUsage usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Undefined;
  uint32_t width = 0;
  uint32_t height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
  uint32_t desired_maximum_frame_latency = 2;
  std::vector<TextureFormat> view_formats;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  TextureUsage usages = TextureUsage::None;
};

struct SurfaceTexture {
  SurfaceGetCurrentTextureStatus status = SurfaceGetCurrentTextureStatus::Error;
  Texture texture;  // empty unless status is Success
};

}  // namespace tavorin::gpu
