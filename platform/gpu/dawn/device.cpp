// Instance, adapter and device of the native back end, and the creation of every
// object, each checked at once through error scopes.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gpu/dawn/state.hpp"
#include "gpu/format.hpp"

namespace tavorin::gpu {

namespace dawn {

// Finds a GPU adapter through the loaded WebGPU library, opens devices on it, and turns the
// layer's descriptors into native ones to create resources and pipelines. Control runs from
// create_dawn_instance through make_dawn_instance and find_adapter to request_device, and then to
// the create calls on the device. Most creations run between push_scopes and pop_scopes, which
// wait for the library's verdict, so a refusal comes back as a failed Result from the same call.
// Objects hold shared pointers to their device, and adapters and devices to the context, so the
// function table and instance outlive what was made through them.
Context::~Context() {
  // Null when wgpuCreateInstance made nothing and make_dawn_instance gives the context up.
  if (instance) procs->wgpuInstanceRelease(instance);
}

// Decides from the reported type first and from the name only when the type does not say CPU,
// because a software driver may report another type. A type of Unknown with the name "SwiftShader
// Device" is lowered to "swiftshader device", contains "swiftshader" and gives true. find_adapter
// uses the answer to withhold anisotropic filtering.
bool rasterises_on_processor(AdapterType type, std::string_view name) {
  if (type == AdapterType::CPU) return true;
  std::string lower(name);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char holding a non-ASCII byte can be.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  for (const char* renderer : {"llvmpipe", "softpipe", "lavapipe", "swiftshader"}) {
    if (lower.find(renderer) != std::string::npos) return true;
  }
  return false;
}

// Makes a library message fit inside a one-line failure text: each line break becomes a space and
// the spaces at the end are dropped, so "bad size\nin call\n" becomes "bad size in call". A text
// of nothing but breaks becomes empty.
std::string one_line(std::string text) {
  for (char& ch : text) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Maps by name, so the two enums may number their formats differently. There is no default case,
// which lets a compiler that checks switches point out a format added to the layer but not here; a
// value outside the enum ends as Undefined.
c::Enum to_c(TextureFormat format) {
  switch (format) {
    case TextureFormat::Undefined: return c::texture_format::Undefined;
    case TextureFormat::R8Unorm: return c::texture_format::R8Unorm;
    case TextureFormat::R32Float: return c::texture_format::R32Float;
    case TextureFormat::RGBA8Unorm: return c::texture_format::RGBA8Unorm;
    case TextureFormat::RGBA8UnormSrgb: return c::texture_format::RGBA8UnormSrgb;
    case TextureFormat::BGRA8Unorm: return c::texture_format::BGRA8Unorm;
    case TextureFormat::BGRA8UnormSrgb: return c::texture_format::BGRA8UnormSrgb;
    case TextureFormat::RGBA16Float: return c::texture_format::RGBA16Float;
    case TextureFormat::RGBA32Float: return c::texture_format::RGBA32Float;
    case TextureFormat::Depth32Float: return c::texture_format::Depth32Float;
    case TextureFormat::BC1RGBAUnorm: return c::texture_format::BC1RGBAUnorm;
    case TextureFormat::BC1RGBAUnormSrgb: return c::texture_format::BC1RGBAUnormSrgb;
    case TextureFormat::BC3RGBAUnorm: return c::texture_format::BC3RGBAUnorm;
    case TextureFormat::BC3RGBAUnormSrgb: return c::texture_format::BC3RGBAUnormSrgb;
  }
  return c::texture_format::Undefined;
}

c::Enum to_c(TextureViewDimension dimension) {
  switch (dimension) {
    case TextureViewDimension::Undefined: return c::view_dimension::Undefined;
    case TextureViewDimension::e2D: return c::view_dimension::e2D;
    case TextureViewDimension::e2DArray: return c::view_dimension::e2DArray;
    case TextureViewDimension::Cube: return c::view_dimension::Cube;
  }
  return c::view_dimension::Undefined;
}

// Only DepthOnly is told apart; any other aspect is passed on as All.
c::Enum to_c(TextureAspect aspect) {
  return aspect == TextureAspect::DepthOnly ? c::texture_aspect::DepthOnly : c::texture_aspect::All;
}

c::Enum to_c(IndexFormat format) {
  switch (format) {
    case IndexFormat::Undefined: return c::index_format::Undefined;
    case IndexFormat::Uint16: return c::index_format::Uint16;
    case IndexFormat::Uint32: return c::index_format::Uint32;
  }
  return c::index_format::Undefined;
}

namespace {

// This enum has no Undefined to fall back on, so a value outside the list ends as Float32.
c::Enum to_c(VertexFormat format) {
  switch (format) {
    case VertexFormat::Unorm8x4: return c::vertex_format::Unorm8x4;
    case VertexFormat::Snorm8x4: return c::vertex_format::Snorm8x4;
    case VertexFormat::Uint8x4: return c::vertex_format::Uint8x4;
    case VertexFormat::Uint32: return c::vertex_format::Uint32;
    case VertexFormat::Sint32: return c::vertex_format::Sint32;
    case VertexFormat::Float32: return c::vertex_format::Float32;
    case VertexFormat::Float32x2: return c::vertex_format::Float32x2;
    case VertexFormat::Float32x3: return c::vertex_format::Float32x3;
    case VertexFormat::Float32x4: return c::vertex_format::Float32x4;
  }
  return c::vertex_format::Float32;
}

// Enums whose values follow ours one up (the library keeps 0 for "not given").
template <class E>
c::Enum one_up(E value) {
  // Holds only while both enums list their values in the same order: ours 0 becomes 1 and ours 2
  // becomes 3. Inserting a value in the middle of such an enum silently shifts the ones after it.
  return c::Enum(value) + 1;
}

// Binding types: ours say Undefined for "not this kind", the library's BindingNotUsed.
template <class E>
c::Enum binding_type(E value) {
  // Zero stays zero and the rest move up by one, so ours 1 becomes 2 and ours 2 becomes 3. The
  // library's 1 is never produced.
  return uint32_t(value) == 0 ? 0 : c::Enum(value) + 1;
}

// Where a callback leaves its result. It lives on the waiting function's stack and the library
// holds its bare address, so that function must not return before `done` is true. `done` is
// written last, after the other fields are filled.
struct Answer {
  bool done = false;
  // The request status for adapters and devices, but the error type when pop_scopes fills it.
  c::Enum status = 0;
  // The adapter or device handle with its type erased; the function that made the request casts it
  // back.
  void* object = nullptr;
  std::string message;
};

// Runs the library's events until the answer comes.
void await(const Context& context, const Answer& answer) {
  // There is no time limit: the loop relies on the library calling back for failures too. The
  // callbacks waited for here use AllowProcessEvents, so they are delivered by process_events, and
  // without that call `done` would never change.
  while (!answer.done) {
    context.process_events();
    // Checked again so that an answer delivered by this very round is not held up by a needless
    // yield.
    if (!answer.done) yield_thread();
  }
}

AdapterType adapter_type_of(c::Enum type) {
  switch (type) {
    case c::adapter_type::DiscreteGPU: return AdapterType::DiscreteGPU;
    case c::adapter_type::IntegratedGPU: return AdapterType::IntegratedGPU;
    case c::adapter_type::CPU: return AdapterType::CPU;
    // Unknown does not settle whether the adapter draws in software; rasterises_on_processor then
    // goes by the name.
    default: return AdapterType::Unknown;
  }
}

// Copies the limits the layer knows, field by field. A limit added to the layer needs a line here
// and one in requested_limits, or it would be reported but not asked for, or the other way round.
Limits limits_of(const c::Limits& l) {
  Limits limits;
  limits.max_texture_dimension_2d = l.max_texture_dimension_2d;
  limits.max_texture_array_layers = l.max_texture_array_layers;
  limits.max_bind_groups = l.max_bind_groups;
  limits.max_bindings_per_bind_group = l.max_bindings_per_bind_group;
  limits.max_sampled_textures_per_shader_stage = l.max_sampled_textures_per_shader_stage;
  limits.max_samplers_per_shader_stage = l.max_samplers_per_shader_stage;
  limits.max_uniform_buffers_per_shader_stage = l.max_uniform_buffers_per_shader_stage;
  limits.max_storage_buffers_per_shader_stage = l.max_storage_buffers_per_shader_stage;
  limits.max_uniform_buffer_binding_size = l.max_uniform_buffer_binding_size;
  limits.max_storage_buffer_binding_size = l.max_storage_buffer_binding_size;
  limits.min_uniform_buffer_offset_alignment = l.min_uniform_buffer_offset_alignment;
  limits.min_storage_buffer_offset_alignment = l.min_storage_buffer_offset_alignment;
  limits.max_vertex_buffers = l.max_vertex_buffers;
  limits.max_buffer_size = l.max_buffer_size;
  limits.max_vertex_attributes = l.max_vertex_attributes;
  limits.max_vertex_buffer_array_stride = l.max_vertex_buffer_array_stride;
  limits.max_color_attachments = l.max_color_attachments;
  limits.max_anisotropy = 16;  // every WebGPU device clamps at 16
  return limits;
}

// The adapter's own limits with the ones the layer knows replaced by the request.
c::Limits requested_limits(const c::Limits& adapter, const Limits& wanted) {
  // Starting from the adapter's values means that limits without a counterpart in the layer are
  // requested at what this adapter supports, not at zero.
  c::Limits l = adapter;
  // The request starts with no extension records of its own, whatever the adapter's copy pointed
  // to.
  l.next_in_chain = nullptr;
  l.max_texture_dimension_2d = wanted.max_texture_dimension_2d;
  l.max_texture_array_layers = wanted.max_texture_array_layers;
  l.max_bind_groups = wanted.max_bind_groups;
  l.max_bindings_per_bind_group = wanted.max_bindings_per_bind_group;
  l.max_sampled_textures_per_shader_stage = wanted.max_sampled_textures_per_shader_stage;
  l.max_samplers_per_shader_stage = wanted.max_samplers_per_shader_stage;
  l.max_uniform_buffers_per_shader_stage = wanted.max_uniform_buffers_per_shader_stage;
  l.max_storage_buffers_per_shader_stage = wanted.max_storage_buffers_per_shader_stage;
  l.max_uniform_buffer_binding_size = wanted.max_uniform_buffer_binding_size;
  l.max_storage_buffer_binding_size = wanted.max_storage_buffer_binding_size;
  l.min_uniform_buffer_offset_alignment = wanted.min_uniform_buffer_offset_alignment;
  l.min_storage_buffer_offset_alignment = wanted.min_storage_buffer_offset_alignment;
  l.max_vertex_buffers = wanted.max_vertex_buffers;
  l.max_buffer_size = wanted.max_buffer_size;
  l.max_vertex_attributes = wanted.max_vertex_attributes;
  l.max_vertex_buffer_array_stride = wanted.max_vertex_buffer_array_stride;
  l.max_color_attachments = wanted.max_color_attachments;
  return l;
}

// Mesa picks its window system from EGL_PLATFORM; with no display to talk to, the
// surfaceless platform is the one that works, so it is chosen unless the host said.
void prefer_surfaceless_egl() {
  // Being set is what counts, not the value: getenv gives a non-null pointer for a variable that
  // is set but empty, and that also leaves the choice to the host.
  if (std::getenv("EGL_PLATFORM") || std::getenv("WAYLAND_DISPLAY") || std::getenv("DISPLAY")) return;
  // This changes the environment of the whole process, so it also applies to EGL code outside this
  // back end that reads the variable afterwards.
  setenv("EGL_PLATFORM", "surfaceless", 0);
}

bool vulkan_loader_present() {
  // Opened only to learn whether it can be loaded. The reference is dropped again below, and the
  // WebGPU library does its own loading.
  void* loader = dlopen("libvulkan.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!loader) return false;
  dlclose(loader);
  return true;
}

// Asks the library for one adapter on one of its back ends, waits for the answer and fills in what
// the layer reports about it: name, vendor, type, limits and features. A refusal returns the
// library's reason on one line, which make_dawn_instance gathers for its own failure text.
Result<std::shared_ptr<DawnAdapter>> find_adapter(const std::shared_ptr<Context>& context, c::Enum backend) {
  const c::Procs& procs = *context->procs;
  c::RequestAdapterOptions options{};
  // OpenGL ES is asked for at the compatibility level and Vulkan at core. The same test sets
  // `compatibility` on the adapter below, and texture formats, texture creation and bind groups
  // depend on it, so the two must stay in step.
  options.feature_level = backend == c::backend_type::OpenGLES ? c::feature_level::Compatibility : c::feature_level::Core;
  options.power_preference = c::power_preference::HighPerformance;
  options.backend_type = backend;
  Answer answer;
  c::RequestAdapterCallbackInfo callback{};
  callback.mode = c::callback_mode::AllowProcessEvents;
  callback.callback = [](c::Enum status, c::Adapter adapter, c::StringView message, void* user, void*) {
    auto& a = *static_cast<Answer*>(user);
    a.status = status;
    a.object = adapter;
    // The text is taken into a std::string here because the library's message is only good during
    // the callback.
    a.message = text_of(message);
    a.done = true;
  };
  callback.userdata1 = &answer;
  procs.wgpuInstanceRequestAdapter(context->instance, &options, callback);
  await(*context, answer);
  // Both are checked, so a success that carries no handle is also treated as a refusal.
  if (answer.status != c::request_status::Success || !answer.object) {
    return fail(one_line(answer.message.empty() ? "no adapter answered" : answer.message));
  }
  auto adapter = std::make_shared<DawnAdapter>();
  adapter->context = context;
  // From here the DawnAdapter owns the native adapter and releases it in its destructor.
  adapter->handle = static_cast<c::Adapter>(answer.object);
  adapter->compatibility = backend == c::backend_type::OpenGLES;
  c::AdapterInfo info{};
  if (procs.wgpuAdapterGetInfo(adapter->handle, &info) == 1) {
    adapter->info.name = text_of(info.device);
    adapter->info.vendor = text_of(info.vendor);
    adapter->info.adapter_type = adapter_type_of(info.adapter_type);
    // Gives back the library's strings, so it must stay after the lines that read device and
    // vendor.
    procs.wgpuAdapterInfoFreeMembers(info);
  }
  // A missing name or a failed info call still leaves something to show, and the label below is
  // taken from it.
  if (adapter->info.name.empty()) adapter->info.name = "unnamed adapter";
  adapter->info.backend_name = backend == c::backend_type::Vulkan ? "dawn-vulkan" : "dawn-opengles";
  adapter->label = adapter->info.name;
  // The native limits are kept whole beside the converted ones because requested_limits later
  // starts from them.
  procs.wgpuAdapterGetLimits(adapter->handle, &adapter->native_limits);
  adapter->limits = limits_of(adapter->native_limits);
  if (procs.wgpuAdapterHasFeature(adapter->handle, c::feature_name::TextureCompressionBC)) {
    adapter->features.names.push_back(FeatureName::TextureCompressionBC);
  }
  // Anisotropic filtering costs up to 16 filtered taps a lookup. A graphics card does
  // that in its texture units; a rasteriser on the processor does it in software, and
  // the island's ground (nine lookups a pixel) then takes tens of seconds a frame. Such
  // an adapter does not offer it, and the samplers stay trilinear.
  adapter->downlevel.anisotropic_filtering =
      !rasterises_on_processor(adapter->info.adapter_type, adapter->info.name);
  return adapter;
}

}  // namespace

DawnAdapter::~DawnAdapter() {
  // The body runs before the members are destroyed, so the context, and with it the instance, is
  // still there for this call.
  if (handle) context->procs->wgpuAdapterRelease(handle);
}

// The adapter was found when the instance was made, so the answer is ready at once and repeated
// requests share the same adapter. The compatible surface is the only option looked at, and only
// to refuse one from another back end.
Pending<Adapter> DawnInstance::request_adapter(const RequestAdapterOptions& options) {
  if (options.compatible_surface && state_of(options.compatible_surface)->kind != this_backend) {
    return Pending<Adapter>(fail("the compatible surface belongs to another graphics back end"));
  }
  return Pending<Adapter>(Adapter(adapter));
}

TextureFormatFeatures DawnAdapter::texture_format_features(TextureFormat format) const {
  TextureFormatFeatures answer = table_format_features(format, features.has(FeatureName::TextureCompressionBC));
  // Compatibility mode (OpenGL ES) multisamples no float colour format wider than 8
  // bits a channel, though core WebGPU does; and a multisampled BGRA texture there
  // loses the device (OpenGL ES has no such internal format).
  const bool not_multisampled = format == TextureFormat::RGBA16Float || format == TextureFormat::R32Float ||
                                format == TextureFormat::RGBA32Float || format == TextureFormat::BGRA8Unorm ||
                                format == TextureFormat::BGRA8UnormSrgb;
  if (compatibility && not_multisampled) {
    const auto multisample = uint32_t(TextureFormatFeatureFlags::MultisampleX4 | TextureFormatFeatureFlags::MultisampleResolve);
    // Clears just the two multisampling bits and leaves the format's other abilities as the table
    // gave them.
    answer.flags = TextureFormatFeatureFlags(uint32_t(answer.flags) & ~multisample);
  }
  return answer;
}

// Checks the wanted features, sets up the callbacks, asks the library for a device and waits for
// it. The DawnDevice is made before the request because the callbacks need its sink; when the
// request is refused it is dropped without native handles, which its destructor allows for.
Pending<Device> DawnAdapter::request_device(const DeviceDescriptor& descriptor) {
  const c::Procs& procs = *context->procs;
  std::vector<c::Enum> wanted_features;
  // The set removes duplicates, so a feature named twice is requested once.
  for (FeatureName feature : std::set<FeatureName>(descriptor.required_features.begin(), descriptor.required_features.end())) {
    if (!features.has(feature)) {
      return Pending<Device>(fail("the adapter does not offer the feature " + std::string(name_of(feature))));
    }
    wanted_features.push_back(c::feature_name::TextureCompressionBC);
  }
  // Without explicit limits the layer's defaults are requested, not the best the adapter has. The
  // same values are reported as the device's limits below.
  Limits wanted = descriptor.required_limits.value_or(Limits{});
  c::Limits required = requested_limits(native_limits, wanted);

  auto device = std::make_shared<DawnDevice>();
  device->context = context;
  device->adapter = std::static_pointer_cast<DawnAdapter>(shared_from_this());
  device->sink = std::make_shared<DeviceSink>();
  // The callbacks below hold only a bare pointer to the sink. The context's reference keeps it
  // valid when the library reports a loss while the device is going away, after the device's own
  // reference can no longer be counted on.
  context->sinks.push_back(device->sink);
  device->label = descriptor.label;

  c::DeviceDescriptor d{};
  // A view into the DawnDevice's own label, which was set above and stays put for the length of
  // the call.
  d.label = view_of(device->label);
  d.required_feature_count = wanted_features.size();
  d.required_features = wanted_features.data();
  d.required_limits = &required;
  d.default_queue.label = view_of(device->label);
  // A loss may be reported at any moment, not only inside process_events, and possibly from
  // another thread. That is why the sink has a lock.
  d.device_lost_callback_info.mode = c::callback_mode::AllowSpontaneous;
  d.device_lost_callback_info.callback = [](const c::Device*, c::Enum reason, c::StringView message, void* user, void*) {
    auto& sink = *static_cast<DeviceSink*>(user);
    std::lock_guard lock(sink.guard);
    sink.lost = true;
    // The first reason is kept; a later report does not replace it.
    if (sink.lost_message.empty()) {
      sink.lost_message = reason == c::device_lost_reason::Destroyed ? "it was destroyed" : one_line(text_of(message));
    }
  };
  d.device_lost_callback_info.userdata1 = device->sink.get();
  d.uncaptured_error_callback_info.callback = [](const c::Device*, c::Enum, c::StringView message, void* user, void*) {
    auto& sink = *static_cast<DeviceSink*>(user);
    std::lock_guard lock(sink.guard);
    // Only the first error is kept until pop_scopes collects it, as later ones are often
    // consequences of the first.
    if (sink.uncaptured.empty()) sink.uncaptured = one_line(text_of(message));
  };
  d.uncaptured_error_callback_info.userdata1 = device->sink.get();

  Answer answer;
  c::RequestDeviceCallbackInfo callback{};
  callback.mode = c::callback_mode::AllowProcessEvents;
  callback.callback = [](c::Enum status, c::Device made, c::StringView message, void* user, void*) {
    auto& a = *static_cast<Answer*>(user);
    a.status = status;
    a.object = made;
    a.message = text_of(message);
    a.done = true;
  };
  callback.userdata1 = &answer;
  procs.wgpuAdapterRequestDevice(handle, &d, callback);
  await(*context, answer);
  if (answer.status != c::request_status::Success || !answer.object) {
    return Pending<Device>(fail("the graphics device was refused: " + one_line(answer.message)));
  }
  device->handle = static_cast<c::Device>(answer.object);
  // The device reports what was requested, not what the adapter offers: a feature the adapter has
  // but nobody asked for is not enabled on the device.
  device->features.names.clear();
  for (FeatureName feature : std::set<FeatureName>(descriptor.required_features.begin(), descriptor.required_features.end())) {
    device->features.names.push_back(feature);
  }
  device->limits = wanted;
  // A bare pointer, because the queue state is a member of the device; a shared one would make the
  // device keep itself alive.
  device->queue_state.device = device.get();
  device->queue_state.label = descriptor.label;
  device->queue_state.handle = procs.wgpuDeviceGetQueue(device->handle);
  return Pending<Device>(Device(device));
}

DawnDevice::~DawnDevice() {
  // The staged buffer is let go first, then the queue, then the device they came from. The null
  // checks cover a device whose request was refused.
  queue_state.staged_buffer = Buffer();
  if (queue_state.handle) procs().wgpuQueueRelease(queue_state.handle);
  if (handle) procs().wgpuDeviceRelease(handle);
}

// The handle points at the queue member but shares ownership of the whole device, so a Queue keeps
// its device alive. This way of sharing does not set up shared_from_this on the queue state
// itself; code there has to go through its device pointer.
Queue DawnDevice::queue() { return Queue(std::shared_ptr<QueueState>(shared_from_this(), &queue_state)); }

// The native handle stays until the destructor. The library answers with the loss callback, after
// which lost() is true and later creations fail with "the graphics device was lost (it was
// destroyed)".
void DawnDevice::destroy() { procs().wgpuDeviceDestroy(handle); }

bool DawnDevice::lost() const {
  std::lock_guard lock(sink->guard);
  return sink->lost;
}

std::optional<std::string> DawnDevice::lost_text() const {
  std::lock_guard lock(sink->guard);
  if (!sink->lost) return std::nullopt;
  return "the graphics device was lost (" + sink->lost_message + ")";
}

// Opens two scopes, one for each kind of error caught. Each call must be matched by one
// pop_scopes, or the scopes left open would swallow the errors of later calls.
void DawnDevice::push_scopes() const {
  procs().wgpuDevicePushErrorScope(handle, c::error_filter::OutOfMemory);
  procs().wgpuDevicePushErrorScope(handle, c::error_filter::Validation);
}

// Closes both scopes of push_scopes and returns the first problem found, or nothing when all went
// well. The order is a scoped error, then a lost device, then an error that no scope caught. It
// blocks until the library has answered both pops.
std::optional<std::string> DawnDevice::pop_scopes() const {
  // Scopes close in reverse order, so the first answer is for validation and the second for
  // memory. When both hold an error, the validation message is the one returned.
  Answer answers[2];
  for (Answer& answer : answers) {
    c::PopErrorScopeCallbackInfo callback{};
    callback.mode = c::callback_mode::AllowProcessEvents;
    callback.callback = [](c::Enum status, c::Enum type, c::StringView message, void* user, void*) {
      auto& a = *static_cast<Answer*>(user);
      a.status = type;
      if (status == c::pop_status::Success && type != c::error_type::NoError) a.message = text_of(message);
      a.done = true;
    };
    callback.userdata1 = &answer;
    procs().wgpuDevicePopErrorScope(handle, callback);
  }
  // Both answers are awaited before either is read: returning early would leave the library
  // holding the address of an array that is gone.
  for (const Answer& answer : answers) await(*context, answer);
  for (const Answer& answer : answers) {
    if (!answer.message.empty()) return one_line(answer.message);
  }
  // lost_text takes the sink's lock itself, so it has to run before the lock below is taken.
  if (auto lost = lost_text()) return lost;
  std::lock_guard lock(sink->guard);
  if (!sink->uncaptured.empty()) {
    // Moved out and cleared, so an uncaught error is reported once, by the first check that gets
    // this far.
    std::string text = std::move(sink->uncaptured);
    sink->uncaptured.clear();
    return text;
  }
  return std::nullopt;
}

namespace {

// Runs `make` inside error scopes: the object it made, or the failure that came of it.
// What the library makes when it refuses is an error object, released here.
template <class Native, class Make>
Result<Native> checked(const DawnDevice& device, const std::string& what, Make make,
                       void (*c::Procs::*release)(Native)) {
  // A device already lost is reported before the library is called at all, so the failure text
  // names the loss.
  if (auto lost = device.lost_text()) return fail(what + ": " + *lost);
  device.push_scopes();
  Native made = make();
  if (auto error = device.pop_scopes()) {
    // `release` selects an entry of the function table, so one template serves the different
    // native types. The call first picks the function out of this device's table and then runs it.
    if (made) (device.procs().*release)(made);
    return fail(what + ": " + *error);
  }
  // Covers a null handle that came with no error, so that a success always carries an object.
  if (!made) return fail(what + ": the library made none");
  return made;
}

// Makes the back end's state before the native object exists. The state holds the device, so the
// device lasts at least as long as what it made, and it stores the label that the native
// descriptors then point into. If creation fails, the state is dropped without a handle.
template <class State>
std::shared_ptr<State> made_by(DawnDevice& device, const std::string& label) {
  auto state = std::make_shared<State>();
  state->device = std::static_pointer_cast<DawnDevice>(device.shared_from_this());
  state->label = label;
  return state;
}

}  // namespace

Result<Buffer> DawnDevice::create_buffer(const BufferDescriptor& d) {
  std::string what = named("buffer", d.label);
  if (d.usage == BufferUsage::None) return fail(what + ": the usage is empty");
  // Refused here with advice on what to use, before any native call is made.
  if (has_any(d.usage, BufferUsage::MapWrite)) {
    return fail(what + ": mapping for writing is not offered; write buffers through the queue");
  }
  if (d.mapped_at_creation) return fail(what + ": mapping at creation is not offered; use create_buffer_init");
  auto buffer = made_by<DawnBuffer>(*this, d.label);
  buffer->size = d.size;
  buffer->usage = d.usage;
  c::BufferDescriptor native{};
  native.label = view_of(buffer->label);
  // The usage bits are passed on unchanged, so the layer's flags must keep the same values as the
  // library's.
  native.usage = c::Flags(d.usage);
  native.size = d.size;
  auto handle = checked(
      *this, what, [&] { return procs().wgpuDeviceCreateBuffer(this->handle, &native); }, &c::Procs::wgpuBufferRelease);
  if (!handle) return fail(handle.error());
  buffer->handle = *handle;
  return Buffer(buffer);
}

Result<Buffer> DawnDevice::create_buffer_init(const BufferInitDescriptor& d) {
  std::string what = named("buffer", d.label);
  // Rounded up to a multiple of four, which WebGPU requires of a buffer mapped at creation: 5
  // bytes give (5 + 3) & ~3 = 8, while 8 stays 8 and 0 stays 0. The buffer reports this rounded
  // size, not the length of the contents.
  uint64_t size = (uint64_t(d.contents.size()) + 3) & ~uint64_t(3);
  if (d.usage == BufferUsage::None) return fail(what + ": the usage is empty");
  if (has_any(d.usage, BufferUsage::MapRead | BufferUsage::MapWrite)) {
    return fail(what + ": a buffer made with its contents cannot be mapped");
  }
  auto buffer = made_by<DawnBuffer>(*this, d.label);
  buffer->size = size;
  buffer->usage = d.usage;
  c::BufferDescriptor native{};
  native.label = view_of(buffer->label);
  native.usage = c::Flags(d.usage);
  native.size = size;
  // An empty buffer is made without mapping, as there is nothing to write.
  native.mapped_at_creation = size > 0 ? 1 : 0;
  // The contents go straight into the mapped memory: the one copy a creation costs.
  auto handle = checked(*this, what, [&] {
    c::Buffer made = procs().wgpuDeviceCreateBuffer(this->handle, &native);
    if (made && size > 0) {
      void* bytes = procs().wgpuBufferGetMappedRange(made, 0, size_t(size));
      // The range can be null when the creation was refused; the copy is then skipped and the
      // error scopes supply the reason.
      if (bytes) {
        std::memcpy(bytes, d.contents.data(), d.contents.size());
        // The padding is zeroed so that its bytes are defined: with 5 bytes of contents in a
        // buffer of 8, the last 3 are set to 0.
        std::memset(static_cast<uint8_t*>(bytes) + d.contents.size(), 0, size - d.contents.size());
      }
      // Unmapped before the buffer is handed out, since the queue cannot use a mapped buffer.
      procs().wgpuBufferUnmap(made);
    }
    return made;
  }, &c::Procs::wgpuBufferRelease);
  if (!handle) return fail(handle.error());
  buffer->handle = *handle;
  return Buffer(buffer);
}

Result<Texture> DawnDevice::create_texture(const TextureDescriptor& d) {
  std::string what = named("texture", d.label);
  auto texture = made_by<DawnTexture>(*this, d.label);
  texture->descriptor = d;
  // The stored copy holds the resolved dimension, so code that reads the descriptor later does not
  // have to apply the default again.
  texture->descriptor.texture_binding_view_dimension = binding_view_dimension(d);
  std::vector<c::Enum> view_formats;
  for (TextureFormat f : d.view_formats) view_formats.push_back(to_c(f));
  // Lives on the stack beside the native descriptor, which may point to it, so both must last
  // until the creation call has returned.
  c::TextureBindingViewDimensionDescriptor binding{};
  binding.chain.s_type = c::stype::TextureBindingViewDimensionDescriptor;
  binding.texture_binding_view_dimension = to_c(texture->descriptor.texture_binding_view_dimension);
  c::TextureDescriptor native{};
  // Only a device that binds layers as the texture says reads the record.
  if (adapter->compatibility) native.next_in_chain = &binding.chain;
  native.label = view_of(texture->label);
  native.usage = c::Flags(d.usage);
  native.dimension = c::texture_dimension::e2D;
  native.size = {d.size.width, d.size.height, d.size.depth_or_array_layers};
  native.format = to_c(d.format);
  native.mip_level_count = d.mip_level_count;
  native.sample_count = d.sample_count;
  native.view_format_count = view_formats.size();
  native.view_formats = view_formats.data();
  if (d.format == TextureFormat::Undefined) return fail(what + ": the format is undefined");
  auto handle = checked(*this, what, [&] { return procs().wgpuDeviceCreateTexture(this->handle, &native); },
                        &c::Procs::wgpuTextureRelease);
  if (!handle) return fail(handle.error());
  texture->handle = *handle;
  return Texture(texture);
}

Result<TextureView> DawnTexture::create_view(const TextureViewDescriptor& d) {
  auto resolved = resolve_view(*this, d);
  if (!resolved) return fail(resolved.error());
  auto view = std::make_shared<DawnTextureView>();
  // Assigns only the common part, and that overwrites the kind, label and id the new view was
  // built with. The shared ownership set up by make_shared is not affected by such an assignment.
  static_cast<TextureViewState&>(*view) = std::move(*resolved);
  // Set again after the assignment above, because own() refuses an object whose kind is not this
  // back end's.
  view->kind = this_backend;
  // The view shares ownership of its texture, so the texture's state lasts while a view of it
  // does.
  view->texture = std::static_pointer_cast<TextureState>(shared_from_this());
  view->device = device;
  c::TextureViewDescriptor native{};
  native.label = view_of(view->label);
  native.format = to_c(view->format);
  native.dimension = to_c(view->dimension);
  native.base_mip_level = view->base_mip_level;
  native.mip_level_count = view->mip_level_count;
  native.base_array_layer = view->base_array_layer;
  native.array_layer_count = view->array_layer_count;
  native.aspect = to_c(view->aspect);
  // Inside this method `label` is the texture's, so a failure names the texture the view was meant
  // for.
  auto handle = checked(*device, named("view of texture", label),
                        [&] { return device->procs().wgpuTextureCreateView(this->handle, &native); },
                        &c::Procs::wgpuTextureViewRelease);
  if (!handle) return fail(handle.error());
  view->handle = *handle;
  return TextureView(view);
}

void DawnTexture::destroy() {
  destroyed = true;
  // Frees the texture's memory without giving up the handle, so the state still has a valid native
  // object to refer to.
  device->procs().wgpuTextureDestroy(handle);
}

Result<Sampler> DawnDevice::create_sampler(const SamplerDescriptor& d) {
  std::string what = named("sampler", d.label);
  auto sampler = made_by<DawnSampler>(*this, d.label);
  sampler->descriptor = d;
  c::SamplerDescriptor native{};
  native.label = view_of(sampler->label);
  native.address_mode_u = one_up(d.address_mode_u);
  native.address_mode_v = one_up(d.address_mode_v);
  native.address_mode_w = one_up(d.address_mode_w);
  native.mag_filter = one_up(d.mag_filter);
  native.min_filter = one_up(d.min_filter);
  native.mipmap_filter = one_up(d.mipmap_filter);
  native.lod_min_clamp = d.lod_min_clamp;
  native.lod_max_clamp = d.lod_max_clamp;
  native.compare = c::Enum(d.compare);  // the same numbers, Undefined as 0
  // Passed on as given. Nothing here lowers it for an adapter without anisotropic filtering; that
  // flag is for whoever fills the descriptor.
  native.max_anisotropy = d.max_anisotropy;
  auto handle = checked(*this, what, [&] { return procs().wgpuDeviceCreateSampler(this->handle, &native); },
                        &c::Procs::wgpuSamplerRelease);
  if (!handle) return fail(handle.error());
  sampler->handle = *handle;
  return Sampler(sampler);
}

Result<BindGroupLayout> DawnDevice::create_bind_group_layout(const BindGroupLayoutDescriptor& d) {
  std::string what = named("bind group layout", d.label);
  auto layout = made_by<DawnBindGroupLayout>(*this, d.label);
  layout->entries = d.entries;
  // The stored copy is sorted by binding number, as the common state promises; the library gets
  // the entries in the order they were given.
  std::sort(layout->entries.begin(), layout->entries.end(),
            [](const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) { return a.binding < b.binding; });
  std::vector<c::BindGroupLayoutEntry> entries;
  for (const BindGroupLayoutEntry& e : d.entries) {
    c::BindGroupLayoutEntry n{};
    n.binding = e.binding;
    n.visibility = c::Flags(e.visibility);
    // The kind of a binding shows in which of the three types is not zero. A sampler entry has
    // buffer type 0 and texture sample type 0, and only its sampler type set.
    n.buffer.type = binding_type(e.buffer.type);
    n.buffer.has_dynamic_offset = e.buffer.has_dynamic_offset;
    n.buffer.min_binding_size = e.buffer.min_binding_size;
    n.sampler.type = binding_type(e.sampler.type);
    n.texture.sample_type = binding_type(e.texture.sample_type);
    // The dimension is sent only for texture entries. On a buffer or sampler entry the layer's
    // field may still hold a value, which would otherwise go out with a binding that has no
    // texture.
    n.texture.view_dimension = e.texture.sample_type == TextureSampleType::Undefined ? 0 : to_c(e.texture.view_dimension);
    n.texture.multisampled = e.texture.multisampled;
    entries.push_back(n);
  }
  c::BindGroupLayoutDescriptor native{};
  native.label = view_of(layout->label);
  native.entry_count = entries.size();
  native.entries = entries.data();
  auto handle = checked(*this, what, [&] { return procs().wgpuDeviceCreateBindGroupLayout(this->handle, &native); },
                        &c::Procs::wgpuBindGroupLayoutRelease);
  if (!handle) return fail(handle.error());
  layout->handle = *handle;
  return BindGroupLayout(layout);
}

Result<BindGroup> DawnDevice::create_bind_group(const BindGroupDescriptor& d) {
  std::string what = named("bind group", d.label);
  // Null both for an empty handle and for one of another back end, hence the wording of the
  // failure.
  auto* layout = own<DawnBindGroupLayout>(d.layout);
  if (!layout) return fail(what + ": the layout is missing or of another back end");
  auto group = made_by<DawnBindGroup>(*this, d.label);
  // The group holds its layout, so the layout stays while the group does.
  group->layout = state_of(d.layout);
  group->entries = d.entries;
  std::vector<c::BindGroupEntry> entries;
  for (const BindGroupEntry& e : d.entries) {
    c::BindGroupEntry n{};
    n.binding = e.binding;
    if (e.buffer) {
      auto* buffer = own<DawnBuffer>(e.buffer);
      if (!buffer) return fail(what + ", binding " + std::to_string(e.binding) + ": the buffer belongs to another back end");
      n.buffer = buffer->handle;
      n.offset = e.offset;
      // Without a size the binding covers the buffer from the offset to its end.
      n.size = e.size.value_or(c::whole_size);
    }
    if (e.sampler) {
      auto* sampler = own<DawnSampler>(e.sampler);
      if (!sampler) return fail(what + ", binding " + std::to_string(e.binding) + ": the sampler belongs to another back end");
      n.sampler = sampler->handle;
    }
    if (e.texture_view) {
      auto* view = own<DawnTextureView>(e.texture_view);
      if (!view) return fail(what + ", binding " + std::to_string(e.binding) + ": the view belongs to another back end");
      n.texture_view = view->handle;
    }
    entries.push_back(n);
  }
  c::BindGroupDescriptor native{};
  native.label = view_of(group->label);
  native.layout = layout->handle;
  native.entry_count = entries.size();
  native.entries = entries.data();
  auto handle = checked(*this, what, [&] { return procs().wgpuDeviceCreateBindGroup(this->handle, &native); },
                        &c::Procs::wgpuBindGroupRelease);
  if (!handle) return fail(handle.error());
  group->handle = *handle;
  // In compatibility mode a second native group is made from the same descriptor and kept beside
  // the first. If it cannot be made the whole creation fails, and the first group's handle is
  // already in the state that is being dropped.
  if (adapter->compatibility) {
    auto twin = checked(*this, what, [&] { return procs().wgpuDeviceCreateBindGroup(this->handle, &native); },
                        &c::Procs::wgpuBindGroupRelease);
    if (!twin) return fail(twin.error());
    group->twin = *twin;
  }
  return BindGroup(group);
}

namespace {

// The compiler's messages of a module as "line:column: message", joined by "; ".
std::string compilation_errors(const DawnDevice& device, c::ShaderModule module) {
  struct Messages {
    bool done = false;
    std::string text;
  } messages;
  c::CompilationInfoCallbackInfo callback{};
  callback.mode = c::callback_mode::AllowProcessEvents;
  callback.callback = [](c::Enum status, const c::CompilationInfo* info, void* user, void*) {
    auto& m = *static_cast<Messages*>(user);
    if (status == c::compilation_status::Success && info) {
      for (size_t i = 0; i < info->message_count; ++i) {
        const c::CompilationMessage& message = info->messages[i];
        // Warnings and notes are left out, as the text explains a failure.
        if (message.type != c::message_type::Error) continue;
        if (!m.text.empty()) m.text += "; ";
        // Two errors read like "3:5: unknown name; 7:1: expected a semicolon", each message
        // flattened to one line first.
        m.text += std::to_string(message.line_num) + ":" + std::to_string(message.line_pos) + ": " +
                  one_line(text_of(message.message));
      }
    }
    // Set whatever the status was, because the loop below ends on nothing else.
    m.done = true;
  };
  callback.userdata1 = &messages;
  device.procs().wgpuShaderModuleGetCompilationInfo(module, callback);
  while (!messages.done) device.context->process_events();
  return messages.text;
}

}  // namespace

// Does by hand what checked() does for the others. After an error checked() would release the
// module at once, but here it is still needed to ask for the compiler's messages.
Result<ShaderModule> DawnDevice::create_shader_module(const ShaderModuleDescriptor& d) {
  std::string what = named("shader module", d.label);
  auto module = made_by<DawnShaderModule>(*this, d.label);
  module->code = d.code;
  c::ShaderSourceWGSL source{};
  source.chain.s_type = c::stype::ShaderSourceWGSL;
  // Points into the state's copy of the source, not the caller's descriptor.
  source.code = view_of(module->code);
  c::ShaderModuleDescriptor native{};
  native.next_in_chain = &source.chain;
  native.label = view_of(module->label);
  if (auto lost = lost_text()) return fail(what + ": " + *lost);
  push_scopes();
  c::ShaderModule made = procs().wgpuDeviceCreateShaderModule(handle, &native);
  auto error = pop_scopes();
  // Stored before the error is looked at, so the state has the module on both ways out.
  module->handle = made;
  if (error) {
    std::string located = made ? compilation_errors(*this, made) : std::string();
    // Messages with a line and column are preferred. Failures that are not the shader's fault,
    // such as a lost device, have none, and the scoped text is used instead.
    return fail(what + ": " + (located.empty() ? *error : located));
  }
  return ShaderModule(module);
}

Result<PipelineLayout> DawnDevice::create_pipeline_layout(const PipelineLayoutDescriptor& d) {
  std::string what = named("pipeline layout", d.label);
  auto layout = made_by<DawnPipelineLayout>(*this, d.label);
  std::vector<c::BindGroupLayout> groups;
  for (const auto& group : d.bind_group_layouts) {
    // An empty slot is kept as a null in both lists, because a layout's position is its group
    // number: for {A, none, B}, B must stay group 2.
    if (!group || !*group) {
      layout->groups.push_back(nullptr);
      groups.push_back(nullptr);
      continue;
    }
    auto* own_group = own<DawnBindGroupLayout>(*group);
    if (!own_group) return fail(what + ": a group layout belongs to another back end");
    layout->groups.push_back(state_of(*group));
    groups.push_back(own_group->handle);
  }
  c::PipelineLayoutDescriptor native{};
  native.label = view_of(layout->label);
  native.bind_group_layout_count = groups.size();
  native.bind_group_layouts = groups.data();
  auto handle = checked(*this, what, [&] { return procs().wgpuDeviceCreatePipelineLayout(this->handle, &native); },
                        &c::Procs::wgpuPipelineLayoutRelease);
  if (!handle) return fail(handle.error());
  layout->handle = *handle;
  return PipelineLayout(layout);
}

// Builds the native descriptor as a tree of pointers into local vectors and structs, then creates
// the pipeline in one checked call. Everything it points to is declared at function level so that
// it is still alive at that call; moving a local into one of the inner blocks would leave a
// dangling pointer.
Result<RenderPipeline> DawnDevice::create_render_pipeline(const RenderPipelineDescriptor& d) {
  std::string what = named("render pipeline", d.label);
  auto pipeline = made_by<DawnRenderPipeline>(*this, d.label);
  // The copied descriptor also holds the handles of the layout and shader modules, so their states
  // last as long as the pipeline.
  pipeline->descriptor = d;
  auto* layout = own<DawnPipelineLayout>(d.layout);
  if (!layout) return fail(what + ": the pipeline layout is missing or of another back end");
  auto* vertex_module = own<DawnShaderModule>(d.vertex.module);
  if (!vertex_module) return fail(what + ": the vertex stage has no shader module");
  auto constants_of = [](const std::vector<ConstantEntry>& entries) {
    std::vector<c::ConstantEntry> out;
    // The key is a view into the caller's string, so the result is good only while the descriptor
    // is.
    for (const ConstantEntry& e : entries) out.push_back(c::ConstantEntry{nullptr, view_of(e.key), e.value});
    return out;
  };
  std::vector<c::ConstantEntry> vertex_constants = constants_of(d.vertex.constants);
  std::vector<std::vector<c::VertexAttribute>> attributes;
  std::vector<c::VertexBufferLayout> buffers;
  for (const VertexBufferLayout& b : d.vertex.buffers) {
    auto& list = attributes.emplace_back();
    for (const VertexAttribute& a : b.attributes) {
      list.push_back(c::VertexAttribute{nullptr, to_c(a.format), a.offset, a.shader_location});
    }
  }
  // A second pass, so that the attribute pointers are taken only when the lists are complete; a
  // pointer taken while a list still grew could be left behind by a reallocation.
  for (size_t i = 0; i < d.vertex.buffers.size(); ++i) {
    const VertexBufferLayout& b = d.vertex.buffers[i];
    buffers.push_back(c::VertexBufferLayout{nullptr, one_up(b.step_mode), b.array_stride, attributes[i].size(),
                                            attributes[i].data()});
  }
  c::RenderPipelineDescriptor native{};
  native.label = view_of(pipeline->label);
  native.layout = layout->handle;
  native.vertex.module = vertex_module->handle;
  // Left unset when empty, which tells the library to use the module's only entry point for that
  // stage.
  if (!d.vertex.entry_point.empty()) native.vertex.entry_point = view_of(d.vertex.entry_point);
  native.vertex.constant_count = vertex_constants.size();
  native.vertex.constants = vertex_constants.data();
  native.vertex.buffer_count = buffers.size();
  native.vertex.buffers = buffers.data();
  native.primitive.topology = one_up(d.primitive.topology);
  native.primitive.strip_index_format = to_c(d.primitive.strip_index_format);
  native.primitive.front_face = one_up(d.primitive.front_face);
  native.primitive.cull_mode = one_up(d.primitive.cull_mode);
  native.primitive.unclipped_depth = d.primitive.unclipped_depth;
  c::DepthStencilState depth{};
  if (d.depth_stencil) {
    const DepthStencilState& ds = *d.depth_stencil;
    auto face = [](const StencilFaceState& f) {
      // The comparison keeps its number while the three operations move up by one, as the layer's
      // comparison enum already has an Undefined at 0.
      return c::StencilFaceState{c::Enum(f.compare), one_up(f.fail_op), one_up(f.depth_fail_op), one_up(f.pass_op)};
    };
    depth.format = to_c(ds.format);
    // The library's field has three states; a plain bool has to become an explicit True or False,
    // or "not given" could be read instead.
    depth.depth_write_enabled = ds.depth_write_enabled ? c::optional_bool::True : c::optional_bool::False;
    depth.depth_compare = c::Enum(ds.depth_compare);
    depth.stencil_front = face(ds.stencil_front);
    depth.stencil_back = face(ds.stencil_back);
    depth.stencil_read_mask = ds.stencil_read_mask;
    depth.stencil_write_mask = ds.stencil_write_mask;
    depth.depth_bias = ds.depth_bias;
    depth.depth_bias_slope_scale = ds.depth_bias_slope_scale;
    depth.depth_bias_clamp = ds.depth_bias_clamp;
    // Set only here: a null pointer means a pipeline without a depth attachment.
    native.depth_stencil = &depth;
  }
  native.multisample.count = d.multisample.count;
  native.multisample.mask = d.multisample.mask;
  native.multisample.alpha_to_coverage_enabled = d.multisample.alpha_to_coverage_enabled;
  c::FragmentState fragment{};
  std::vector<c::ConstantEntry> fragment_constants;
  std::vector<c::BlendState> blends;
  std::vector<c::ColorTargetState> targets;
  // Without a fragment stage the native pointer stays null, which makes a pipeline that writes no
  // colour.
  if (d.fragment) {
    auto* fragment_module = own<DawnShaderModule>(d.fragment->module);
    if (!fragment_module) return fail(what + ": the fragment stage has no shader module");
    fragment_constants = constants_of(d.fragment->constants);
    // Targets point into this vector, so it must not move while it is filled. With two blended
    // targets and no reserve, adding the second could reallocate and leave the first target's
    // pointer dangling.
    blends.reserve(d.fragment->targets.size());
    for (const ColorTargetState& t : d.fragment->targets) {
      c::ColorTargetState target{};
      target.format = to_c(t.format);
      target.write_mask = c::Flags(t.write_mask);
      if (t.blend) {
        auto component = [](const BlendComponent& b) {
          return c::BlendComponent{one_up(b.operation), one_up(b.src_factor), one_up(b.dst_factor)};
        };
        blends.push_back(c::BlendState{component(t.blend->color), component(t.blend->alpha)});
        // A target without blending keeps a null pointer here, and its colour then replaces what
        // was there.
        target.blend = &blends.back();
      }
      targets.push_back(target);
    }
    fragment.module = fragment_module->handle;
    if (!d.fragment->entry_point.empty()) fragment.entry_point = view_of(d.fragment->entry_point);
    fragment.constant_count = fragment_constants.size();
    fragment.constants = fragment_constants.data();
    fragment.target_count = targets.size();
    // Taken after the loop, so unlike the blends this list may grow freely while it is filled.
    fragment.targets = targets.data();
    native.fragment = &fragment;
  }
  auto handle = checked(*this, what, [&] { return procs().wgpuDeviceCreateRenderPipeline(this->handle, &native); },
                        &c::Procs::wgpuRenderPipelineRelease);
  if (!handle) return fail(handle.error());
  pipeline->handle = *handle;
  return RenderPipeline(pipeline);
}

// Checks only for a lost device and a null handle. No error scopes are opened, so creating an
// encoder does not wait for the library.
Result<CommandEncoder> DawnDevice::create_command_encoder(const CommandEncoderDescriptor& d) {
  std::string what = named("command encoder", d.label);
  if (auto lost = lost_text()) return fail(what + ": " + *lost);
  auto encoder = made_by<DawnEncoder>(*this, d.label);
  c::CommandEncoderDescriptor native{};
  native.label = view_of(encoder->label);
  encoder->handle = procs().wgpuDeviceCreateCommandEncoder(handle, &native);
  if (!encoder->handle) return fail(what + ": the library made none");
  return CommandEncoder(encoder);
}

}  // namespace dawn

namespace {

Result<Instance> make_dawn_instance(const DawnOptions& options);

}  // namespace

Result<Instance> create_dawn_instance(const DawnOptions& options) {
  // The library keeps tens of megabytes for every instance and adapter it has made, even
  // after all of their objects are released: one instance per library and back end
  // serves the whole process, so that a host starting and stopping the engine does not
  // grow. It is never destroyed; the library may be gone by the time statics are.
  struct Made {
    std::string library;
    DawnBackend backend;
    Instance instance;
  };
  static std::mutex lock;
  static auto* made = new std::vector<Made>();
  // Held while an instance is being made as well, so two threads asking with the same options get
  // one instance, the second waiting for the first.
  std::lock_guard guard(lock);
  for (const Made& m : *made) {
    // Options are compared as written: an empty library name and the full path of the same file
    // count as two different requests.
    if (m.library == options.library && m.backend == options.backend) return m.instance;
  }
  auto instance = make_dawn_instance(options);
  // Only a success is remembered, so a call after a failure tries again from the start.
  if (instance) made->push_back({options.library, options.backend, *instance});
  return instance;
}

namespace {

Result<Instance> make_dawn_instance(const DawnOptions& options) {
  using namespace dawn;
  auto procs = load_library(options.library);
  if (!procs) return fail(procs.error());
  // Runs before the instance is created, so the choice is in place by the time the library opens
  // EGL.
  prefer_surfaceless_egl();
  auto context = std::make_shared<Context>();
  context->procs = *procs;
  context->instance = context->procs->wgpuCreateInstance(nullptr);
  if (!context->instance) return fail("the WebGPU library made no instance");
  std::vector<c::Enum> backends;
  // Auto looks for the Vulkan loader first and skips Vulkan without one. An explicit request for
  // Vulkan goes to the library regardless, whose own reason then appears in the failure.
  if (options.backend == DawnBackend::Vulkan ||
      (options.backend == DawnBackend::Auto && vulkan_loader_present())) {
    backends.push_back(c::backend_type::Vulkan);
  }
  // With Auto and a loader present the list is Vulkan, then OpenGL ES; without a loader it is
  // OpenGL ES alone. An explicit choice never falls back to the other.
  if (options.backend != DawnBackend::Vulkan) backends.push_back(c::backend_type::OpenGLES);
  std::string reasons;
  for (c::Enum backend : backends) {
    auto adapter = find_adapter(context, backend);
    // The first back end that answers wins, and the reasons gathered from earlier ones are
    // dropped.
    if (adapter) {
      auto instance = std::make_shared<DawnInstance>();
      instance->label = "instance";
      instance->context = context;
      instance->adapter = *adapter;
      return Instance(instance);
    }
    // Collects one reason for each back end tried, such as "Vulkan: no adapter answered; OpenGL
    // ES: no adapter answered", so the final failure explains them all.
    reasons += std::string(reasons.empty() ? "" : "; ") + (backend == c::backend_type::Vulkan ? "Vulkan: " : "OpenGL ES: ") +
               adapter.error();
  }
  if (backends.empty()) reasons = "Vulkan: no Vulkan loader is installed";
  return fail("the WebGPU library offers no adapter (" + reasons + ")");
}

}  // namespace

}  // namespace tavorin::gpu
