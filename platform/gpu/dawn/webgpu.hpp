/*
 * Gives C++ code a typed view of a C graphics library: opaque handles, enum and flag values, plain
 * records and a table of function pointers. A caller fills a descriptor, whose pointers lead to
 * arrays and optional records in the caller's own memory, and passes it with a handle through a
 * field of Procs. Creation calls hand back a new handle, while slower requests return a Future and
 * deliver their result to a callback with two user pointers. The fields of Procs start null, so
 * they must be resolved before the first call. Field order and widths are binary contract, not
 * style.
 */
#pragma once
// The part of WebGPU's standard C interface (webgpu.h of mid-2025) that the native
// back end calls, declared here so that no header of the library is needed to build.
// Layouts and values follow that interface exactly: the library is loaded at run time
// and reads these records as its own. The layout test holds every record's size and
// field offsets against the interface's.

#include <cstddef>
#include <cstdint>

namespace tavorin::gpu::dawn::c {

using Flags = uint64_t;
using Bool = uint32_t;
using Enum = uint32_t;  // the interface's enums are 32-bit

// These types are declared without a body, so each handle is a distinct pointer type and passing a
// Buffer where a Texture belongs does not compile. The handles are raw pointers: copying one takes
// no reference, and each reference owned has to be given back through the matching Release
// function.
struct InstanceImpl;
struct AdapterImpl;
struct DeviceImpl;
struct QueueImpl;
struct BufferImpl;
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct ShaderModuleImpl;
struct PipelineLayoutImpl;
struct RenderPipelineImpl;
struct CommandEncoderImpl;
struct RenderPassEncoderImpl;
struct CommandBufferImpl;
struct QuerySetImpl;
using Instance = InstanceImpl*;
using Adapter = AdapterImpl*;
using Device = DeviceImpl*;
using Queue = QueueImpl*;
using Buffer = BufferImpl*;
using Texture = TextureImpl*;
using TextureView = TextureViewImpl*;
using Sampler = SamplerImpl*;
using BindGroupLayout = BindGroupLayoutImpl*;
using BindGroup = BindGroupImpl*;
using ShaderModule = ShaderModuleImpl*;
using PipelineLayout = PipelineLayoutImpl*;
using RenderPipeline = RenderPipelineImpl*;
using CommandEncoder = CommandEncoderImpl*;
using RenderPassEncoder = RenderPassEncoderImpl*;
using CommandBuffer = CommandBufferImpl*;
using QuerySet = QuerySetImpl*;

// As the length of a StringView this means the text runs to its terminating zero. Together with
// null data it stands for no string at all, whereas a length of 0 is an empty string.
inline constexpr size_t strlen_undefined = SIZE_MAX;
// In a view this means every layer from the base layer on. A count of 0 does not mean that and is
// not valid.
inline constexpr uint32_t array_layer_count_undefined = UINT32_MAX;
// The same convention for mip levels: with 10 levels and a base of 3, the view covers the
// remaining 7.
inline constexpr uint32_t mip_level_count_undefined = UINT32_MAX;
// A color attachment whose view is not 3D must carry this value; 0 would name a real slice and
// fail validation.
inline constexpr uint32_t depth_slice_undefined = UINT32_MAX;
// Marks a limit the caller makes no demand on. A zeroed Limits record is different: an alignment
// of 0 is not a power of two and so is no valid request.
inline constexpr uint32_t limit_u32_undefined = UINT32_MAX;
inline constexpr uint64_t limit_u64_undefined = UINT64_MAX;
// As a binding size this means from the offset to the end: offset 256 in a 1024-byte buffer gives
// 768. It shares its bits with limit_u64_undefined but is used for ranges, not limits.
inline constexpr uint64_t whole_size = UINT64_MAX;

// Enum values, grouped by enum.
namespace backend_type { inline constexpr Enum Undefined = 0, Vulkan = 6, OpenGLES = 8; }
namespace adapter_type { inline constexpr Enum DiscreteGPU = 1, IntegratedGPU = 2, CPU = 3, Unknown = 4; }
namespace feature_level { inline constexpr Enum Compatibility = 1, Core = 2; }
namespace power_preference { inline constexpr Enum Undefined = 0, LowPower = 1, HighPerformance = 2; }
namespace feature_name { inline constexpr Enum TextureCompressionBC = 4; }
namespace callback_mode { inline constexpr Enum WaitAnyOnly = 1, AllowProcessEvents = 2, AllowSpontaneous = 3; }
namespace request_status { inline constexpr Enum Success = 1; }  // adapter and device requests
namespace map_status { inline constexpr Enum Success = 1; }
namespace pop_status { inline constexpr Enum Success = 1; }
namespace compilation_status { inline constexpr Enum Success = 1; }
namespace message_type { inline constexpr Enum Error = 1; }
namespace error_filter { inline constexpr Enum Validation = 1, OutOfMemory = 2, Internal = 3; }
namespace error_type { inline constexpr Enum NoError = 1, Validation = 2, OutOfMemory = 3, Internal = 4, Unknown = 5; }
namespace device_lost_reason { inline constexpr Enum Unknown = 1, Destroyed = 2, CallbackCancelled = 3, FailedCreation = 4; }
namespace stype {
// Goes into the s_type of a ShaderSourceWGSL record, which tells the library how to read what
// follows the chain header.
inline constexpr Enum ShaderSourceWGSL = 2;
// Devices that cannot reinterpret texture layers at binding time (compatibility mode)
// read the binding view dimension from this record chained to a texture descriptor.
inline constexpr Enum TextureBindingViewDimensionDescriptor = 0x00020001;
}  // namespace stype
namespace texture_format {
// The values have gaps, so a format cannot be found by counting. Each Srgb value here is its Unorm
// partner plus one, as 0x12 and 0x13.
inline constexpr Enum Undefined = 0x00, R8Unorm = 0x01, R32Float = 0x0C, RGBA8Unorm = 0x12, RGBA8UnormSrgb = 0x13,
                      BGRA8Unorm = 0x17, BGRA8UnormSrgb = 0x18, RGBA16Float = 0x22, RGBA32Float = 0x23,
                      Depth32Float = 0x2A, BC1RGBAUnorm = 0x2C, BC1RGBAUnormSrgb = 0x2D, BC3RGBAUnorm = 0x30,
                      BC3RGBAUnormSrgb = 0x31;
}
namespace texture_dimension { inline constexpr Enum e2D = 2; }
namespace view_dimension { inline constexpr Enum Undefined = 0, e2D = 2, e2DArray = 3, Cube = 4; }
namespace texture_aspect { inline constexpr Enum All = 1, DepthOnly = 3; }
namespace address_mode { inline constexpr Enum ClampToEdge = 1, Repeat = 2, MirrorRepeat = 3; }
namespace filter_mode { inline constexpr Enum Nearest = 1, Linear = 2; }
namespace compare_function { inline constexpr Enum Undefined = 0; }  // Never .. Always follow as 1 .. 8
namespace buffer_binding { inline constexpr Enum BindingNotUsed = 0, Uniform = 2, Storage = 3, ReadOnlyStorage = 4; }
namespace sampler_binding { inline constexpr Enum BindingNotUsed = 0, Filtering = 2, NonFiltering = 3, Comparison = 4; }
namespace sample_type { inline constexpr Enum BindingNotUsed = 0, Float = 2, UnfilterableFloat = 3, Depth = 4, Sint = 5, Uint = 6; }
namespace vertex_format {
// Float32 to Float32x4 run on from 0x1C to 0x1F, but Uint32 and Sint32 lie four apart, because the
// wider unsigned formats sit between them.
inline constexpr Enum Uint8x4 = 0x03, Unorm8x4 = 0x09, Snorm8x4 = 0x0C, Float32 = 0x1C, Float32x2 = 0x1D,
                      Float32x3 = 0x1E, Float32x4 = 0x1F, Uint32 = 0x20, Sint32 = 0x24;
}
namespace step_mode { inline constexpr Enum Vertex = 1, Instance = 2; }
namespace index_format { inline constexpr Enum Undefined = 0, Uint16 = 1, Uint32 = 2; }
namespace topology { inline constexpr Enum PointList = 1; }  // LineList .. TriangleStrip follow as 2 .. 5
namespace front_face { inline constexpr Enum CCW = 1, CW = 2; }
namespace cull_mode { inline constexpr Enum None = 1, Front = 2, Back = 3; }
namespace stencil_operation { inline constexpr Enum Keep = 1; }  // Zero .. DecrementClamp follow as 2 .. 6
namespace blend_factor { inline constexpr Enum Zero = 1; }  // One .. OneMinusDstAlpha follow as 2 .. 10
namespace blend_operation { inline constexpr Enum Add = 1; }  // Subtract .. Max follow as 2 .. 5
namespace load_op { inline constexpr Enum Undefined = 0, Load = 1, Clear = 2; }
namespace store_op { inline constexpr Enum Undefined = 0, Store = 1, Discard = 2; }
namespace optional_bool { inline constexpr Enum False = 0, True = 1, Undefined = 2; }
namespace buffer_usage {
// Single bits to be joined with or: MapRead with CopyDst is 0x9, the pair a readback buffer uses.
// WebGPU allows MapRead to be combined with CopyDst alone.
inline constexpr Flags MapRead = 0x1, MapWrite = 0x2, CopySrc = 0x4, CopyDst = 0x8, Index = 0x10, Vertex = 0x20,
                       Uniform = 0x40, Storage = 0x80, Indirect = 0x100;
}
namespace texture_usage {
// The bits differ from those for buffers although both are Flags: CopySrc is 0x1 here and 0x4
// there, so the compiler will not notice a mix-up.
inline constexpr Flags CopySrc = 0x1, CopyDst = 0x2, TextureBinding = 0x4, StorageBinding = 0x8, RenderAttachment = 0x10;
}
namespace shader_stage { inline constexpr Flags Vertex = 0x1, Fragment = 0x2; }
namespace map_mode { inline constexpr Flags Read = 0x1; }

// The text need not end in a zero, so read length bytes rather than treating data as a C string.
// Text handed to a callback belongs to the library and must be copied before the callback returns.
struct StringView {
  const char* data;
  size_t length;
};

// The header of an extension record. The library follows next and looks at s_type to learn the
// real type, so the header has to be the first member of the record that embeds it, and a wrong
// s_type makes it read other fields than were written.
struct ChainedStruct {
  ChainedStruct* next;
  Enum s_type;
};

// Returned by value from the asynchronous calls. The function list below has no call that waits on
// a future, so a callback is reached through wgpuInstanceProcessEvents or spontaneously, according
// to its mode.
struct Future {
  uint64_t id;
};

// Only the callback's type varies, and function pointers share one size, so every instance has the
// same layout. On 64-bit targets the mode at offset 8 is followed by 4 bytes of padding and the
// callback sits at 16.
template <class Callback>
struct CallbackInfo {
  ChainedStruct* next_in_chain;
  // One of the callback_mode values; 0 is not among them, so a zeroed record is not ready for use.
  Enum mode;
  Callback callback;
  // Both pointers come back to the callback untouched. What they point to has to live until the
  // callback has run.
  void* userdata1;
  void* userdata2;
};

// Declared ahead because the callback type below needs a pointer to it; the record itself follows
// further down.
struct CompilationInfo;
using RequestAdapterCallback = void (*)(Enum status, Adapter adapter, StringView message, void* userdata1, void* userdata2);
using RequestDeviceCallback = void (*)(Enum status, Device device, StringView message, void* userdata1, void* userdata2);
using DeviceLostCallback = void (*)(const Device* device, Enum reason, StringView message, void* userdata1, void* userdata2);
using UncapturedErrorCallback = void (*)(const Device* device, Enum type, StringView message, void* userdata1,
                                         void* userdata2);
using PopErrorScopeCallback = void (*)(Enum status, Enum type, StringView message, void* userdata1, void* userdata2);
using BufferMapCallback = void (*)(Enum status, StringView message, void* userdata1, void* userdata2);
using CompilationInfoCallback = void (*)(Enum status, const CompilationInfo* info, void* userdata1, void* userdata2);

using RequestAdapterCallbackInfo = CallbackInfo<RequestAdapterCallback>;
using RequestDeviceCallbackInfo = CallbackInfo<RequestDeviceCallback>;
using DeviceLostCallbackInfo = CallbackInfo<DeviceLostCallback>;
using PopErrorScopeCallbackInfo = CallbackInfo<PopErrorScopeCallback>;
using BufferMapCallbackInfo = CallbackInfo<BufferMapCallback>;
using CompilationInfoCallbackInfo = CallbackInfo<CompilationInfoCallback>;

// This record has no mode, so it cannot be an instance of CallbackInfo: there the callback would
// lie at offset 16 on a 64-bit target, here it lies at 8. It can be called many times, so its user
// pointers must stay valid as long as the device can report errors.
struct UncapturedErrorCallbackInfo {
  ChainedStruct* next_in_chain;
  UncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
};

// Filled in by wgpuAdapterGetInfo. The strings belong to the library: copy what is to be kept,
// then pass the record to wgpuAdapterInfoFreeMembers, after which the views dangle. Set
// next_in_chain before the call, since the library may follow it.
struct AdapterInfo {
  ChainedStruct* next_in_chain;
  StringView vendor;
  StringView architecture;
  StringView device;
  StringView description;
  Enum backend_type;
  Enum adapter_type;
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subgroup_min_size;
  uint32_t subgroup_max_size;
};

// Travels both ways: wgpuAdapterGetLimits fills it, and a DeviceDescriptor points to one to ask
// for limits. A request above what the adapter reports makes the device request fail.
struct Limits {
  ChainedStruct* next_in_chain;
  uint32_t max_texture_dimension_1d;
  uint32_t max_texture_dimension_2d;
  uint32_t max_texture_dimension_3d;
  uint32_t max_texture_array_layers;
  uint32_t max_bind_groups;
  uint32_t max_bind_groups_plus_vertex_buffers;
  uint32_t max_bindings_per_bind_group;
  uint32_t max_dynamic_uniform_buffers_per_pipeline_layout;
  uint32_t max_dynamic_storage_buffers_per_pipeline_layout;
  uint32_t max_sampled_textures_per_shader_stage;
  uint32_t max_samplers_per_shader_stage;
  uint32_t max_storage_buffers_per_shader_stage;
  uint32_t max_storage_textures_per_shader_stage;
  uint32_t max_uniform_buffers_per_shader_stage;
  uint64_t max_uniform_buffer_binding_size;
  uint64_t max_storage_buffer_binding_size;
  // The two alignments work the other way round from the maxima: a smaller value is the stronger
  // demand, so code that compares or clamps limits must treat them apart.
  uint32_t min_uniform_buffer_offset_alignment;
  uint32_t min_storage_buffer_offset_alignment;
  uint32_t max_vertex_buffers;
  // An 8-byte field after an odd run of 4-byte ones: on 64-bit targets it starts at 96, not 92.
  // Moving a neighbour would shift every later limit.
  uint64_t max_buffer_size;
  uint32_t max_vertex_attributes;
  uint32_t max_vertex_buffer_array_stride;
  uint32_t max_inter_stage_shader_variables;
  uint32_t max_color_attachments;
  uint32_t max_color_attachment_bytes_per_sample;
  uint32_t max_compute_workgroup_storage_size;
  uint32_t max_compute_invocations_per_workgroup;
  uint32_t max_compute_workgroup_size_x;
  uint32_t max_compute_workgroup_size_y;
  uint32_t max_compute_workgroup_size_z;
  uint32_t max_compute_workgroups_per_dimension;
  uint32_t max_immediate_size;
};

struct RequestAdapterOptions {
  ChainedStruct* next_in_chain;
  Enum feature_level;
  Enum power_preference;
  Bool force_fallback_adapter;
  // Undefined leaves the choice of graphics API to the library.
  Enum backend_type;
  // Typed as a plain pointer because no surface handle is declared here. Null asks for an adapter
  // without regard to any window, which suits drawing to images.
  void* compatible_surface;
};

struct QueueDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
};

// Features are passed as a count and an array, and null required_limits asks for the defaults.
// Both callback records are handed over at creation, so their user pointers must be ready before
// the request is made and outlive it.
struct DeviceDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  size_t required_feature_count;
  const Enum* required_features;
  const Limits* required_limits;
  QueueDescriptor default_queue;
  DeviceLostCallbackInfo device_lost_callback_info;
  UncapturedErrorCallbackInfo uncaptured_error_callback_info;
};

struct BufferDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  Flags usage;
  uint64_t size;
  // When set, the buffer starts out mapped and can be filled through wgpuBufferGetMappedRange
  // without MapWrite, but its size must be a multiple of 4 and it must be unmapped before the
  // queue uses it.
  Bool mapped_at_creation;
};

// A plain 2D image has a depth_or_array_layers of 1; zeroing the field gives an empty extent, not
// a flat one.
struct Extent3D {
  uint32_t width;
  uint32_t height;
  uint32_t depth_or_array_layers;
};

struct Origin3D {
  uint32_t x, y, z;
};

// Zeroing is not enough here: mip_level_count and sample_count must be at least 1. Further view
// formats may differ from the texture's own only in being sRGB or not.
struct TextureDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  Flags usage;
  Enum dimension;
  Extent3D size;
  Enum format;
  uint32_t mip_level_count;
  uint32_t sample_count;
  size_t view_format_count;
  const Enum* view_formats;
};

// Since chain comes first, its address goes into next_in_chain of a TextureDescriptor. The record
// must stay alive until the create call returns.
struct TextureBindingViewDimensionDescriptor {
  ChainedStruct chain;
  Enum texture_binding_view_dimension;
};

// Undefined format and dimension are derived from the texture, and a usage of 0 takes over the
// texture's usages. The two counts have no such zero default and need a real count or their
// undefined constant.
struct TextureViewDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  Enum format;
  Enum dimension;
  uint32_t base_mip_level;
  uint32_t mip_level_count;
  uint32_t base_array_layer;
  uint32_t array_layer_count;
  Enum aspect;
  Flags usage;
};

// Leave compare at Undefined for ordinary sampling; any other value makes a comparison sampler,
// which needs a Comparison binding. Set max_anisotropy to at least 1, and go above 1 only with all
// three filters Linear.
struct SamplerDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  Enum address_mode_u;
  Enum address_mode_v;
  Enum address_mode_w;
  Enum mag_filter;
  Enum min_filter;
  Enum mipmap_filter;
  float lod_min_clamp;
  float lod_max_clamp;
  Enum compare;
  uint16_t max_anisotropy;
};

struct BufferBindingLayout {
  ChainedStruct* next_in_chain;
  Enum type;
  Bool has_dynamic_offset;
  // With 0 the check of the bound size is put off until a draw; a real size lets it happen when
  // the bind group is made.
  uint64_t min_binding_size;
};

struct SamplerBindingLayout {
  ChainedStruct* next_in_chain;
  Enum type;
};

struct TextureBindingLayout {
  ChainedStruct* next_in_chain;
  Enum sample_type;
  Enum view_dimension;
  Bool multisampled;
};

struct StorageTextureBindingLayout {
  ChainedStruct* next_in_chain;
  Enum access;
  Enum format;
  Enum view_dimension;
};

// The entry holds all four kinds of layout by value, but one alone may be in use. The others stay
// zeroed, as 0 is BindingNotUsed, so start from a zeroed entry and fill in a single kind.
struct BindGroupLayoutEntry {
  ChainedStruct* next_in_chain;
  uint32_t binding;
  Flags visibility;
  // Zero for an ordinary binding; another value declares an array of bindings.
  uint32_t binding_array_size;
  BufferBindingLayout buffer;
  SamplerBindingLayout sampler;
  TextureBindingLayout texture;
  StorageTextureBindingLayout storage_texture;
};

struct BindGroupLayoutDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  size_t entry_count;
  const BindGroupLayoutEntry* entries;
};

// Set one of buffer, sampler and texture_view and leave the other two null. Offset and size matter
// for buffers: with a uniform alignment of 256, offsets 0, 256 and 512 are valid and 128 is not.
struct BindGroupEntry {
  ChainedStruct* next_in_chain;
  uint32_t binding;
  Buffer buffer;
  uint64_t offset;
  uint64_t size;
  Sampler sampler;
  TextureView texture_view;
};

// The entries must match the layout's by binding number, one for one; their order in the array
// does not matter.
struct BindGroupDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  BindGroupLayout layout;
  size_t entry_count;
  const BindGroupEntry* entries;
};

// Carries the shader text. The caller sets chain.s_type to stype::ShaderSourceWGSL and points the
// module descriptor's next_in_chain at chain.
struct ShaderSourceWGSL {
  ChainedStruct chain;
  StringView code;
};

// Has no field for source text; without a chained source record there is nothing to compile.
struct ShaderModuleDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
};

// Line numbers and positions count from 1, while offset counts from 0, so they must not be mixed
// when pointing into the source.
struct CompilationMessage {
  ChainedStruct* next_in_chain;
  StringView message;
  Enum type;
  uint64_t line_num;
  uint64_t line_pos;
  uint64_t offset;
  uint64_t length;
};

// A Success status says that the messages arrived, not that the shader compiled. Look through them
// for message_type::Error, and copy the text within the callback.
struct CompilationInfo {
  ChainedStruct* next_in_chain;
  size_t message_count;
  const CompilationMessage* messages;
};

struct PipelineLayoutDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  size_t bind_group_layout_count;
  const BindGroupLayout* bind_group_layouts;
  uint32_t immediate_size;
};

// The key names a constant the shader declares as overridable. A double holds any 32-bit integer
// without loss, so one field serves all the scalar types.
struct ConstantEntry {
  ChainedStruct* next_in_chain;
  StringView key;
  double value;
};

struct VertexAttribute {
  ChainedStruct* next_in_chain;
  Enum format;
  uint64_t offset;
  uint32_t shader_location;
};

// The stride is the distance from one element to the next: a Float32x3 at offset 0 and a Float32x2
// at 12 make 20 bytes. It must be a multiple of 4, and step_mode decides whether the step is taken
// per vertex or per instance.
struct VertexBufferLayout {
  ChainedStruct* next_in_chain;
  Enum step_mode;
  uint64_t array_stride;
  size_t attribute_count;
  const VertexAttribute* attributes;
};

struct VertexState {
  ChainedStruct* next_in_chain;
  ShaderModule module;
  StringView entry_point;
  size_t constant_count;
  const ConstantEntry* constants;
  size_t buffer_count;
  const VertexBufferLayout* buffers;
};

struct PrimitiveState {
  ChainedStruct* next_in_chain;
  Enum topology;
  // Needed for indexed draws with a strip topology, where it fixes the index value that restarts
  // the strip; list topologies must leave it Undefined.
  Enum strip_index_format;
  Enum front_face;
  Enum cull_mode;
  Bool unclipped_depth;
};

struct StencilFaceState {
  Enum compare;
  Enum fail_op;
  Enum depth_fail_op;
  Enum pass_op;
};

// Used through a pointer, so null means a pipeline without depth or stencil. Depth32Float, the one
// depth format named above, has no stencil part, so its stencil faces must keep their neutral
// settings.
struct DepthStencilState {
  ChainedStruct* next_in_chain;
  Enum format;
  // Three states, with False as 0 and Undefined as 2, so a zeroed field is an explicit no and not
  // an unset one.
  Enum depth_write_enabled;  // an optional bool
  Enum depth_compare;
  StencilFaceState stencil_front;
  StencilFaceState stencil_back;
  uint32_t stencil_read_mask;
  uint32_t stencil_write_mask;
  int32_t depth_bias;
  float depth_bias_slope_scale;
  float depth_bias_clamp;
};

// Without multisampling count is 1, not 0. The mask should normally have all bits set, since a
// sample whose bit is 0 is not written.
struct MultisampleState {
  ChainedStruct* next_in_chain;
  uint32_t count;
  uint32_t mask;
  Bool alpha_to_coverage_enabled;
};

// The result is source times src_factor, combined by operation with target times dst_factor. With
// source 0.8 at alpha 0.25 over 0.4, usual alpha blending gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
struct BlendComponent {
  Enum operation;
  Enum src_factor;
  Enum dst_factor;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct ColorTargetState {
  ChainedStruct* next_in_chain;
  Enum format;
  // Null turns blending off, so the shader's output replaces what the target holds.
  const BlendState* blend;
  // One bit per channel and 8 bytes wide like other flags. A zeroed mask is valid but lets no
  // color through.
  Flags write_mask;
};

struct FragmentState {
  ChainedStruct* next_in_chain;
  ShaderModule module;
  StringView entry_point;
  size_t constant_count;
  const ConstantEntry* constants;
  size_t target_count;
  const ColorTargetState* targets;
};

// The parts a pipeline must have are embedded and the optional ones are pointers. A null fragment
// makes a pipeline that writes depth alone, as for a shadow map.
struct RenderPipelineDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  PipelineLayout layout;
  VertexState vertex;
  PrimitiveState primitive;
  const DepthStencilState* depth_stencil;
  MultisampleState multisample;
  const FragmentState* fragment;
};

struct CommandEncoderDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
};

struct CommandBufferDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
};

struct Color {
  double r, g, b, a;
};

// A null resolve_target means no multisample resolve, and clear_value counts only when load_op is
// Clear. Both operations must be set for a view in use, because Undefined is 0 and fails
// validation.
struct RenderPassColorAttachment {
  ChainedStruct* next_in_chain;
  TextureView view;
  uint32_t depth_slice;
  TextureView resolve_target;
  Enum load_op;
  Enum store_op;
  Color clear_value;
};

// Operations apply to the parts the format has: with Depth32Float both stencil operations stay
// Undefined. A read-only depth part likewise leaves its load and store operations Undefined.
struct RenderPassDepthStencilAttachment {
  ChainedStruct* next_in_chain;
  TextureView view;
  Enum depth_load_op;
  Enum depth_store_op;
  float depth_clear_value;
  Bool depth_read_only;
  Enum stencil_load_op;
  Enum stencil_store_op;
  uint32_t stencil_clear_value;
  Bool stencil_read_only;
};

struct RenderPassDescriptor {
  ChainedStruct* next_in_chain;
  StringView label;
  size_t color_attachment_count;
  const RenderPassColorAttachment* color_attachments;
  const RenderPassDepthStencilAttachment* depth_stencil_attachment;
  QuerySet occlusion_query_set;
  // A plain pointer, as the record it would lead to is not declared here; null means no
  // timestamps.
  const void* timestamp_writes;
};

// For encoder copies between textures and buffers bytes_per_row must be a multiple of 256, so 400
// bytes of pixels need 512. wgpuQueueWriteTexture takes the same record without that rule and
// accepts 400.
struct TexelCopyBufferLayout {
  uint64_t offset;
  uint32_t bytes_per_row;
  uint32_t rows_per_image;
};

struct TexelCopyBufferInfo {
  TexelCopyBufferLayout layout;
  Buffer buffer;
};

// Origin is counted in texels of the chosen mip level, and for a 2D texture its z picks the array
// layer.
struct TexelCopyTextureInfo {
  Texture texture;
  uint32_t mip_level;
  Origin3D origin;
  Enum aspect;
};

// The functions the back end resolves by name, as X(name, result, parameters).
#define TAVORIN_WGPU_FUNCTIONS(X)                                                                              \
  X(wgpuCreateInstance, Instance, (const void* descriptor))                                                    \
  X(wgpuInstanceRequestAdapter, Future, (Instance, const RequestAdapterOptions*, RequestAdapterCallbackInfo))  \
  X(wgpuInstanceProcessEvents, void, (Instance))                                                               \
  X(wgpuInstanceRelease, void, (Instance))                                                                     \
  X(wgpuAdapterGetInfo, Enum, (Adapter, AdapterInfo*))                                                         \
  X(wgpuAdapterInfoFreeMembers, void, (AdapterInfo))                                                           \
  X(wgpuAdapterGetLimits, Enum, (Adapter, Limits*))                                                            \
  X(wgpuAdapterHasFeature, Bool, (Adapter, Enum))                                                              \
  X(wgpuAdapterRequestDevice, Future, (Adapter, const DeviceDescriptor*, RequestDeviceCallbackInfo))           \
  X(wgpuAdapterRelease, void, (Adapter))                                                                       \
  X(wgpuDeviceGetQueue, Queue, (Device))                                                                       \
  X(wgpuDeviceCreateBuffer, Buffer, (Device, const BufferDescriptor*))                                         \
  X(wgpuDeviceCreateTexture, Texture, (Device, const TextureDescriptor*))                                      \
  X(wgpuDeviceCreateSampler, Sampler, (Device, const SamplerDescriptor*))                                      \
  X(wgpuDeviceCreateBindGroupLayout, BindGroupLayout, (Device, const BindGroupLayoutDescriptor*))              \
  X(wgpuDeviceCreateBindGroup, BindGroup, (Device, const BindGroupDescriptor*))                                \
  X(wgpuDeviceCreateShaderModule, ShaderModule, (Device, const ShaderModuleDescriptor*))                       \
  X(wgpuDeviceCreatePipelineLayout, PipelineLayout, (Device, const PipelineLayoutDescriptor*))                 \
  X(wgpuDeviceCreateRenderPipeline, RenderPipeline, (Device, const RenderPipelineDescriptor*))                 \
  X(wgpuDeviceCreateCommandEncoder, CommandEncoder, (Device, const CommandEncoderDescriptor*))                 \
  X(wgpuDevicePushErrorScope, void, (Device, Enum))                                                            \
  X(wgpuDevicePopErrorScope, Future, (Device, PopErrorScopeCallbackInfo))                                      \
  X(wgpuDeviceDestroy, void, (Device))                                                                         \
  X(wgpuDeviceRelease, void, (Device))                                                                         \
  X(wgpuBufferDestroy, void, (Buffer))                                                                         \
  X(wgpuBufferMapAsync, Future, (Buffer, Flags, size_t, size_t, BufferMapCallbackInfo))                        \
  X(wgpuBufferGetConstMappedRange, const void*, (Buffer, size_t, size_t))                                      \
  X(wgpuBufferGetMappedRange, void*, (Buffer, size_t, size_t))                                                 \
  X(wgpuBufferUnmap, void, (Buffer))                                                                           \
  X(wgpuBufferRelease, void, (Buffer))                                                                         \
  X(wgpuTextureCreateView, TextureView, (Texture, const TextureViewDescriptor*))                               \
  X(wgpuTextureDestroy, void, (Texture))                                                                       \
  X(wgpuTextureRelease, void, (Texture))                                                                       \
  X(wgpuTextureViewRelease, void, (TextureView))                                                               \
  X(wgpuSamplerRelease, void, (Sampler))                                                                       \
  X(wgpuBindGroupLayoutRelease, void, (BindGroupLayout))                                                       \
  X(wgpuBindGroupRelease, void, (BindGroup))                                                                   \
  X(wgpuShaderModuleGetCompilationInfo, Future, (ShaderModule, CompilationInfoCallbackInfo))                   \
  X(wgpuShaderModuleRelease, void, (ShaderModule))                                                             \
  X(wgpuPipelineLayoutRelease, void, (PipelineLayout))                                                         \
  X(wgpuRenderPipelineRelease, void, (RenderPipeline))                                                         \
  X(wgpuCommandEncoderBeginRenderPass, RenderPassEncoder, (CommandEncoder, const RenderPassDescriptor*))       \
  X(wgpuCommandEncoderCopyBufferToBuffer, void, (CommandEncoder, Buffer, uint64_t, Buffer, uint64_t, uint64_t)) \
  X(wgpuCommandEncoderCopyTextureToBuffer, void,                                                               \
    (CommandEncoder, const TexelCopyTextureInfo*, const TexelCopyBufferInfo*, const Extent3D*))                \
  X(wgpuCommandEncoderFinish, CommandBuffer, (CommandEncoder, const CommandBufferDescriptor*))                 \
  X(wgpuCommandEncoderRelease, void, (CommandEncoder))                                                         \
  X(wgpuRenderPassEncoderSetPipeline, void, (RenderPassEncoder, RenderPipeline))                               \
  X(wgpuRenderPassEncoderSetBindGroup, void, (RenderPassEncoder, uint32_t, BindGroup, size_t, const uint32_t*)) \
  X(wgpuRenderPassEncoderSetVertexBuffer, void, (RenderPassEncoder, uint32_t, Buffer, uint64_t, uint64_t))     \
  X(wgpuRenderPassEncoderSetIndexBuffer, void, (RenderPassEncoder, Buffer, Enum, uint64_t, uint64_t))          \
  X(wgpuRenderPassEncoderSetViewport, void, (RenderPassEncoder, float, float, float, float, float, float))     \
  X(wgpuRenderPassEncoderDraw, void, (RenderPassEncoder, uint32_t, uint32_t, uint32_t, uint32_t))              \
  X(wgpuRenderPassEncoderDrawIndexed, void, (RenderPassEncoder, uint32_t, uint32_t, uint32_t, int32_t, uint32_t)) \
  X(wgpuRenderPassEncoderEnd, void, (RenderPassEncoder))                                                       \
  X(wgpuRenderPassEncoderRelease, void, (RenderPassEncoder))                                                   \
  X(wgpuCommandBufferRelease, void, (CommandBuffer))                                                           \
  X(wgpuQueueWriteBuffer, void, (Queue, Buffer, uint64_t, const void*, size_t))                                \
  X(wgpuQueueWriteTexture, void,                                                                               \
    (Queue, const TexelCopyTextureInfo*, const void*, size_t, const TexelCopyBufferLayout*, const Extent3D*))  \
  X(wgpuQueueSubmit, void, (Queue, size_t, const CommandBuffer*))                                              \
  X(wgpuQueueRelease, void, (Queue))

// The resolved functions, one field per name.
struct Procs {
// Turns each list entry into a function pointer, such as Queue(*wgpuDeviceGetQueue)(Device) =
// nullptr. The field name is also the symbol name, and a symbol looked up at run time carries no
// type, so a wrong parameter in the list shows up as a broken call and not as a compile error.
#define TAVORIN_WGPU_FIELD(name, result, parameters) result(*name) parameters = nullptr;
  // A function added to the list gets its field here without further edits.
  TAVORIN_WGPU_FUNCTIONS(TAVORIN_WGPU_FIELD)
#undef TAVORIN_WGPU_FIELD
};

}  // namespace tavorin::gpu::dawn::c
