/*
 * Reads one material package into a record of textures, colours and flags. An instance export is
 * preferred over a base material, and each has its own reader. The instance reader leaves a field
 * empty when the package does not state it, so that a parent can supply it, while the base reader
 * always settles masking, blend kind and unlit. Texture roles are guessed from parameter names or
 * from the names of imported textures, using the same name tests. Within the instance reader the
 * light cone step depends on values that the earlier steps stored.
 */
#include "stream/materials.hpp"

#include <algorithm>
#include <cmath>

#include "archive/properties.hpp"
#include "base/text.hpp"
#include "import/object_reads.hpp"
#include "stream/material_kind.hpp"
#include "stream/texture_keys.hpp"

namespace tavorin::stream {

using archive::Package;
using archive::PackageExport;
using archive::PropertyMap;
using archive::PropertyValue;
using import::lower_package_path;

namespace {

using Rgba = std::array<float, 4>;

// ASCII-lower-cased text, compared byte for byte. Names are short: a small buffer on
// the stack keeps the tests from allocating.
class Lower {
 public:
  // Text of up to 192 bytes is lowered in place and longer text goes to the heap string. The view
  // points into this object's own storage, so use it as a local and do not keep the view beyond
  // it.
  explicit Lower(std::string_view text) {
    if (text.size() <= sizeof(small_)) {
      for (size_t i = 0; i < text.size(); ++i) small_[i] = lower(text[i]);
      view_ = std::string_view(small_, text.size());
    } else {
      large_ = lowercase_ascii(text);
      view_ = large_;
    }
  }
  std::string_view view() const { return view_; }
  bool contains(std::string_view word) const { return view_.find(word) != std::string_view::npos; }
  bool ends_with(std::string_view word) const { return view_.ends_with(word); }
  bool starts_with(std::string_view word) const { return view_.starts_with(word); }

 private:
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
  char small_[192];
  std::string large_;
  std::string_view view_;
};

// The object name of an export's class, without copying it.
std::string_view class_name_of(const Package& package, const PackageExport& entry) {
  // A positive index i means export i - 1 and a negative one means import -i - 1, so 1 is the
  // first export and -1 the first import. Zero and out-of-range indices give "Class". The 64-bit
  // copy keeps the negation from overflowing. The returned view is valid only as long as the
  // package's strings.
  const int64_t index = entry.class_index;
  if (index > 0 && uint64_t(index - 1) < package.exports.size()) return package.exports[size_t(index - 1)].object_name;
  if (index < 0 && uint64_t(-index - 1) < package.imports.size()) return package.imports[size_t(-index - 1)].object_name;
  return "Class";
}

using archive::export_properties;

// A colour value: a linear colour as stored, or an 8-bit colour scaled to 0..1.
std::optional<Rgba> colour_of(const PropertyValue* value) {
  if (!value) return std::nullopt;
  if (const auto* linear = value->as_vector4()) return *linear;
  if (const auto* bytes = value->as_colour()) {
    return Rgba{(*bytes)[0] / 255.0f, (*bytes)[1] / 255.0f, (*bytes)[2] / 255.0f, (*bytes)[3] / 255.0f};
  }
  return std::nullopt;
}

// Alpha is not tested, since only the first three channels are kept by rgb_of.
bool finite_rgb(const Rgba& c) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }
Colour rgb_of(const Rgba& c) { return {c[0], c[1], c[2]}; }

const std::string* name_property(const PropertyMap& properties, std::string_view key) {
  const PropertyValue* value = properties.find(key);
  return value ? value->as_name() : nullptr;
}

bool bool_property_is_true(const PropertyMap& properties, std::string_view key) {
  const PropertyValue* value = properties.find(key);
  return value && value->as_bool() == true;
}

// An absent property equals nothing, not even 0, so callers testing for 0 need the value to be
// present.
bool int_property_is(const PropertyMap& properties, std::string_view key, int32_t expected) {
  const PropertyValue* value = properties.find(key);
  return value && value->as_int() == expected;
}

// The text after the last '.' or '/'.
std::string_view last_segment(std::string_view path) {
  // For "/game/a/t_rock.t_rock" this gives "t_rock"; a path without either separator comes back
  // whole.
  const size_t cut = path.find_last_of("./");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The first path whose last segment passes `test` and whose whole path is not a data
// texture.
template <class Test>
std::optional<std::string> first_texture(std::span<const std::string> paths, Test test) {
  // Import order decides between several matches. The role test sees only the last segment but the
  // data test sees the whole path, so "/game/noise/t_rock_d" is refused because of its folder.
  for (const std::string& path : paths) {
    if (test(last_segment(path)) && !is_data_texture_name(path)) return lower_package_path(path);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------
// Material instances

void read_instance_textures(const Package& package, const PropertyMap& properties, MaterialRecord& record) {
  // The first parameter that fits a role keeps it; later ones never overwrite.
  for (const NamedParameter& parameter : named_parameter_list(properties, "TextureParameterValues")) {
    if (!parameter.value) continue;
    const auto index = parameter.value->as_object();
    // Only negative indices, which refer to imports, are followed.
    if (!index || *index >= 0) continue;
    const std::string path = archive::object_path(package, *index);
    if (is_data_texture_name(path)) continue;
    const Lower n(parameter.name);
    std::optional<std::string>* role = nullptr;
    // Each branch also requires its role to be still empty, so once a diffuse is set, another name
    // with "diffuse" in it goes on to the later tests and may fill a different role. The order of
    // the branches therefore matters.
    if (!record.diffuse && !n.contains("damage") && !n.contains("detail") &&
        (n.contains("diffuse") || n.contains("basecolor") || n.contains("base color") || n.contains("base_color") ||
         n.contains("albedo"))) {
      role = &record.diffuse;
    } else if (!record.opacity_mask && !n.contains("damage") &&
               (n.view() == "masktexture" || n.contains("opacity") || n.contains("alphamask") ||
                n.contains("alpha mask"))) {
      role = &record.opacity_mask;
    } else if (!record.normal && is_normal_texture_name(n.view())) {
      role = &record.normal;
    } else if (!record.emissive_texture && n.view() == "emissivetexture") {
      role = &record.emissive_texture;
    }
    if (role) *role = lower_package_path(path);
  }
}

void read_instance_vectors(const PropertyMap& properties, MaterialRecord& record) {
  const auto parameters = named_parameter_list(properties, "VectorParameterValues");
  // These flags mark the first parameter of a given name as final even when its value is unusable,
  // so a later duplicate cannot replace it.
  bool crop_decided = false, bottom_seen = false, top_seen = false, emission_decided = false;
  std::optional<Rgba> bottom, top;
  for (const NamedParameter& parameter : parameters) {
    const auto colour = colour_of(parameter.value);
    if (!crop_decided && equals_ignoring_case(trim_ascii(parameter.name), "Opacity Mask Texture Cropping")) {
      crop_decided = true;
      // The four channels are min u, min v, max u and max v. A rectangle of 0.5, 0, 0.5, 1 has no
      // width and is dropped, leaving the crop unset.
      if (colour && std::all_of(colour->begin(), colour->end(), [](float c) { return std::isfinite(c); }) &&
          (*colour)[3] - (*colour)[1] > 1e-6f && (*colour)[2] - (*colour)[0] > 1e-6f) {
        record.mask_crop = *colour;
      }
    }
    // Here the last duplicate wins, unlike the flagged parameters in this loop. Names are lowered
    // so that they can be matched with base_color_parameter, which is lowered too.
    if (colour && finite_rgb(*colour)) record.vector_parameters.insert_or_assign(lowercase_ascii(parameter.name), rgb_of(*colour));
    if (equals_ignoring_case(parameter.name, "water_color")) record.water = true;
    if (!bottom_seen && equals_ignoring_case(parameter.name, "Gradient_BottomColor")) {
      bottom_seen = true;
      bottom = colour;
    }
    if (!top_seen && equals_ignoring_case(parameter.name, "Gradient_TopColor")) {
      top_seen = true;
      top = colour;
    }
    if (!emission_decided && is_emission_name(parameter.name)) {
      emission_decided = true;
      if (colour) record.emission_color = rgb_of(*colour);
    }
  }
  // A gradient needs both ends; one colour alone is ignored.
  if (bottom && top) record.gradient = std::array<Colour, 2>{rgb_of(*bottom), rgb_of(*top)};
}

// A value counts only when its override flag is true. Otherwise the field stays empty, and
// chain_kind looks further up the chain for the blend kind and unlit.
void read_instance_overrides(const PropertyMap& properties, MaterialRecord& record) {
  const PropertyValue* value = properties.find("BasePropertyOverrides");
  const PropertyMap* overrides = value ? value->as_struct() : nullptr;
  if (!overrides || overrides->empty()) return;
  if (bool_property_is_true(*overrides, "bOverride_BlendMode")) {
    if (const std::string* blend = name_property(*overrides, "BlendMode")) {
      // An override to another blend mode stores an explicit false, which differs from leaving the
      // field empty.
      record.masked = *blend == "BLEND_Masked";
      record.blend_kind = blend_mode_kind(*blend);
    }
  }
  if (bool_property_is_true(*overrides, "bOverride_ShadingModel")) {
    if (const std::string* shading = name_property(*overrides, "ShadingModel")) record.unlit = *shading == "MSM_Unlit";
  }
}

// One byte of the light cone's colour: gamma-encoded, clamped first so that no
// colour, however bad, reaches the integer conversion out of range.
uint8_t cone_byte(float c) {
  // The clamp lets NaN through, so it is turned into 0 first. An input of 0.5 encodes to about
  // 0.73 and gives 186; infinity clamps to 1 and gives 255.
  if (std::isnan(c)) c = 0;
  const float encoded = std::pow(std::clamp(c, 0.0f, 1.0f), 1.0f / 2.2f);
  return uint8_t(std::clamp(std::round(encoded * 255.0f), 0.0f, 255.0f));
}

void read_light_cone(const PropertyMap& properties, MaterialRecord& record) {
  const auto opacity = light_cone_opacity(named_parameter_list(properties, "ScalarParameterValues"));
  // The opacity parameter alone is not enough: the instance itself must state an emission colour,
  // a translucent blend and unlit. These come from the vector and override readers, so both must
  // have run already.
  if (!opacity || !record.emission_color || record.blend_kind != kind_translucent || record.unlit != true) return;
  // The record becomes self-contained: the parent link is cut, and a generated key carrying colour
  // and strength takes the diffuse slot in place of a texture path.
  record.parent.reset();
  record.masked = false;
  record.gradient.reset();
  const Colour& c = *record.emission_color;
  // The opacity is already within 0..1, so 0.5 becomes 127.5 and rounds to 128.
  const auto strength = uint8_t(std::clamp(std::round(*opacity * 255.0f), 0.0f, 255.0f));
  record.diffuse = light_cone_key({cone_byte(c[0]), cone_byte(c[1]), cone_byte(c[2])}, strength);
}

MaterialRecord resolve_instance(const Package& package, const PackageExport& entry) {
  MaterialRecord record;
  const auto properties = export_properties(package, entry);
  if (!properties) {
    // The properties do not read: the tables still say which parent and textures the
    // instance refers to.
    constexpr std::string_view material_classes[] = {"Material", "MaterialInstanceConstant"};
    const auto parents = import_paths_of_classes(package, material_classes);
    // With several candidates the first import is taken as the parent. Masking, blend kind and
    // unlit stay empty on this route.
    if (!parents.empty()) record.parent = lower_package_path(parents.front());
    const auto textures = texture_import_paths(package);
    record.diffuse = first_texture(textures, is_diffuse_texture_name);
    record.normal = first_texture(textures, is_normal_texture_name);
    return record;
  }
  if (const PropertyValue* parent = properties->find("Parent")) {
    // A parent counts only as an import, that is, with a negative index; otherwise the record has
    // no parent.
    if (const auto index = parent->as_object(); index && *index < 0) {
      record.parent = lower_package_path(archive::object_path(package, *index));
    }
  }
  // The light cone reader must stay last, because it tests and replaces what the three readers
  // before it stored.
  read_instance_textures(package, *properties, record);
  read_instance_vectors(*properties, record);
  read_instance_overrides(*properties, record);
  read_light_cone(*properties, record);
  return record;
}

// ---------------------------------------------------------------------------------
// Base materials

// A texture segment that says nothing of another role: the second guess at a diffuse.
bool plain_texture_segment(std::string_view segment) {
  const Lower g(segment);
  if (is_data_texture_name(g.view())) return false;
  for (std::string_view word : {"_n", "normal", "_s", "_m", "mask", "_r", "rough", "_e", "emiss", "_ao", "spec", "_h",
                                "height"}) {
    // Each word rules a segment out as a suffix, but only words of four letters or more also do so
    // anywhere inside. So "t_rock_masks" is refused for "mask", while "t_rock_new" passes because
    // "_n" is not at its end.
    if (g.ends_with(word) || (word.size() >= 4 && g.contains(word))) return false;
  }
  return true;
}

bool is_water_material_name(std::string_view name) {
  const Lower n(name);
  // The underscores keep the word whole: "m_water_01" matches and "underwater" does not.
  return n.starts_with("water_") || n.contains("_water_") || n.ends_with("_water") || n.starts_with("landwaterborder_");
}

constexpr std::string_view vector_parameter_class = "MaterialExpressionVectorParameter";

// The base colour from a constant, or from the vector parameter expression it names.
void read_base_color(const Package& package, const PropertyMap& properties, int32_t material_index,
                     MaterialRecord& record) {
  const PropertyValue* value = properties.find("BaseColor");
  const PropertyMap* input = value ? value->as_struct() : nullptr;
  if (!input || input->empty()) return;
  if (bool_property_is_true(*input, "UseConstant")) {
    if (const auto constant = colour_of(input->find("Constant"))) {
      // A constant is decoded from sRGB, whereas a parameter's default below is kept as stored.
      record.base_color = srgb_to_linear_color((*constant)[0], (*constant)[1], (*constant)[2]);
    }
    // Once UseConstant is true the expression is not consulted, even if the constant could not be
    // read.
    return;
  }
  if (!int_property_is(*input, "OutputIndex", 0)) return;
  // Accepts the expression's whole output, or exactly its red, green and blue channels. Any other
  // channel selection leaves the base colour unset.
  const bool whole = int_property_is(*input, "Mask", 0);
  const bool rgb = int_property_is(*input, "Mask", 1) && int_property_is(*input, "MaskR", 1) &&
                   int_property_is(*input, "MaskG", 1) && int_property_is(*input, "MaskB", 1) &&
                   int_property_is(*input, "MaskA", 0);
  if (!whole && !rgb) return;
  const std::string* expression = name_property(*input, "ExpressionName");
  if (!expression) return;
  // The outer index must match too, so an expression of the same name under another object is not
  // mistaken for this material's. Both sides use the one-based export index.
  auto found = std::find_if(package.exports.begin(), package.exports.end(), [&](const PackageExport& e) {
    return e.object_name == *expression && e.outer_index == material_index;
  });
  if (found == package.exports.end() || class_name_of(package, *found) != vector_parameter_class) return;
  const auto parameter = export_properties(package, *found);
  if (!parameter) return;
  const auto colour = colour_of(parameter->find("DefaultValue"));
  const std::string* name = name_property(*parameter, "ParameterName");
  // Everything is checked before the first write, so the colour and its parameter name are set
  // together or not at all.
  if (!colour || !finite_rgb(*colour) || !name) return;
  record.base_color = rgb_of(*colour);
  record.base_color_parameter = lowercase_ascii(*name);
}

MaterialRecord resolve_base(const Package& package, const PackageExport& entry, int32_t material_index) {
  MaterialRecord record;
  // Unreadable properties become an empty map, which leaves the material unmasked, lit and opaque,
  // while the import table can still supply its textures.
  const PropertyMap properties = export_properties(package, entry).value_or(PropertyMap{});
  const auto textures = texture_import_paths(package);

  record.diffuse = first_texture(textures, is_diffuse_texture_name);
  // Only when no name looks like a diffuse does the first texture without signs of another role
  // stand in.
  if (!record.diffuse) {
    for (const std::string& path : textures) {
      if (plain_texture_segment(last_segment(path))) {
        record.diffuse = lower_package_path(path);
        break;
      }
    }
  }
  const std::string* blend = name_property(properties, "BlendMode");
  record.masked = blend && *blend == "BLEND_Masked";

  bool emission_found = false;
  for (const PackageExport& e : package.exports) {
    const std::string_view class_name = class_name_of(package, e);
    if (class_name == "Material" && is_water_material_name(e.object_name)) record.water = true;
    // Parameters are decoded only while there is something left to learn: once water and an
    // emission colour are both known, the rest are skipped.
    if (class_name != vector_parameter_class || (record.water && emission_found)) continue;
    const auto parameter = export_properties(package, e);
    if (!parameter) continue;
    const std::string* name = name_property(*parameter, "ParameterName");
    if (!name) continue;
    if (equals_ignoring_case(*name, "water_color")) record.water = true;
    if (!emission_found && is_emission_name(*name)) {
      // Unlike in an instance, an emission name without a readable colour does not end the search.
      if (const auto colour = colour_of(parameter->find("DefaultValue"))) {
        record.emission_color = rgb_of(*colour);
        emission_found = true;
      }
    }
  }

  const std::string* shading = name_property(properties, "ShadingModel");
  record.unlit = shading && *shading == "MSM_Unlit";
  record.blend_kind = blend ? blend_mode_kind(*blend) : uint8_t(kind_opaque);

  // Masked was given a value above, so reading it is valid. The mask is accepted only if it is
  // really imported under the diffuse path plus "_m": "/game/t_fence_d" needs "/game/t_fence_d_m".
  if (*record.masked && record.diffuse) {
    const std::string wanted = *record.diffuse + "_m";
    for (const std::string& path : textures) {
      if (lower_package_path(path) == wanted) {
        record.opacity_mask = wanted;
        break;
      }
    }
  }
  record.normal = first_texture(textures, is_normal_texture_name);
  read_base_color(package, properties, material_index, record);
  return record;
}

}  // namespace

bool is_diffuse_texture_name(std::string_view name) {
  const Lower n(name);
  return n.ends_with("_d") || n.contains("diffuse") || n.contains("basecolor") || n.contains("albedo") ||
         n.ends_with("_color") || n.ends_with("_bc") || n.ends_with("_col");
}

bool is_normal_texture_name(std::string_view name) {
  const Lower n(name);
  // Detail and damage maps are refused first, so "t_wall_detail_n" is not taken as the main normal
  // map.
  return !n.contains("detail") && !n.contains("damage") && (n.ends_with("_n") || n.contains("normal"));
}

bool is_data_texture_name(std::string_view name) {
  const Lower n(name);
  for (std::string_view word : {"pivotpos", "xvector", "_uv_2", "parentindex", "noise", "flowmap", "lut"}) {
    if (n.contains(word)) return true;
  }
  return false;
}

bool is_emission_name(std::string_view name) {
  const Lower n(name);
  // "GlowColor" matches through its two parts, while "GlowStrength" lacks "col" and does not.
  return n.contains("emissive") || (n.contains("glow") && n.contains("col"));
}

// The values are pointers into the given properties, so the list must not outlive them. Elements
// without a name are left out, but a named one without a value stays with a null pointer that
// callers must test.
std::vector<NamedParameter> named_parameter_list(const PropertyMap& properties, std::string_view name) {
  std::vector<NamedParameter> list;
  const PropertyValue* value = properties.find(name);
  const auto* elements = value ? value->as_struct_list() : nullptr;
  if (!elements) return list;
  list.reserve(elements->size());
  for (const PropertyMap& element : *elements) {
    const std::string* parameter = name_property(element, "ParameterName");
    if (!parameter) continue;
    list.push_back(NamedParameter{*parameter, element.find("ParameterValue")});
  }
  return list;
}

std::optional<float> light_cone_opacity(std::span<const NamedParameter> parameters) {
  for (const NamedParameter& parameter : parameters) {
    if (!parameter.value || !equals_ignoring_case(parameter.name, "light cone opacity")) continue;
    const auto value = parameter.value->as_float();
    // A value that is missing or not finite does not end the search. The first finite one does, so
    // 2.5 is returned as 1.
    if (value && std::isfinite(*value)) return std::clamp(*value, 0.0f, 1.0f);
  }
  return std::nullopt;
}

std::vector<std::string> import_paths_of_classes(const Package& package, std::span<const std::string_view> classes) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < package.imports.size(); ++i) {
    const std::string& class_name = package.imports[i].class_name;
    if (std::find(classes.begin(), classes.end(), class_name) == classes.end()) continue;
    // Import i is addressed as -i - 1, so the first import is -1. Paths keep the order of the
    // import table, which first_texture relies on for its choice.
    paths.push_back(archive::object_path(package, -int32_t(i) - 1));
  }
  return paths;
}

std::vector<std::string> texture_import_paths(const Package& package) {
  constexpr std::string_view texture_class[] = {"Texture2D"};
  return import_paths_of_classes(package, texture_class);
}

Colour srgb_to_linear_color(float r, float g, float b) {
  // Small values follow the straight part of the sRGB curve and the others the power part; 0.5
  // becomes about 0.214.
  auto decode = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  return {decode(r), decode(g), decode(b)};
}

std::optional<MaterialRecord> resolve_section_material(const Package& package) {
  const PackageExport* base = nullptr;
  int32_t base_index = 0;
  for (size_t i = 0; i < package.exports.size(); ++i) {
    const std::string_view class_name = class_name_of(package, package.exports[i]);
    if (class_name == "MaterialInstanceConstant" || class_name == "LandscapeMaterialInstanceConstant") {
      // The first instance ends the search even if a base material was already seen, so the base
      // is used only after all exports have been checked.
      return resolve_instance(package, package.exports[i]);
    }
    if (!base && class_name == "Material") {
      base = &package.exports[i];
      // Stored one-based, as outer_index counts exports: export 0 becomes 1.
      base_index = int32_t(i) + 1;
    }
  }
  // A package with neither class gives no record at all, as opposed to an empty one.
  if (!base) return std::nullopt;
  return resolve_base(package, *base, base_index);
}

}  // namespace tavorin::stream
