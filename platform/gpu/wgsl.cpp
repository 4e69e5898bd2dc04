/*
 * Reads WGSL source text and builds a Reflection of its resource bindings, overridable constants
 * and entry points. The text is first cut into tokens; Parser then walks the module-scope
 * declarations once, stepping over initialisers and bodies by matching brackets while it notes
 * names. Work that depends on the whole module waits until the last declaration is read, because
 * WGSL lets code use names declared further down. Tokens and several name sets are views into the
 * caller's text, which must outlive the parse, while the Reflection holds its own strings. The
 * first error ends the reading and comes back as a failed Result.
 */
#include "gpu/wgsl.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace tavorin::gpu::wgsl {

namespace {

enum class Kind { Ident, Number, Punct, End };

// A default token is an End token with empty text, so comparing its text with "=" or another
// symbol is false without a separate kind check. The text is a view into the source, not a copy.
struct Token {
  Kind kind = Kind::End;
  std::string_view text;
  uint32_t line = 1;
  uint32_t column = 1;
};

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// Builds the "line:column: message" form that the header promises for failures.
std::string at(uint32_t line, uint32_t column, std::string_view message) {
  return std::to_string(line) + ":" + std::to_string(column) + ": " + std::string(message);
}

// Cuts the text into tokens and drops white space and comments. The result ends with one End token
// even for empty input, and the parser's peek() and next() rely on that to stay inside the vector.
Result<std::vector<Token>> tokenize(std::string_view code) {
  std::vector<Token> tokens;
  uint32_t line = 1;
  size_t line_start = 0;
  size_t i = 0;
  // Columns start at 1 and count bytes, so a tab is one column and a multi-byte character inside a
  // comment is several.
  auto column = [&](size_t pos) { return uint32_t(pos - line_start + 1); };
  while (i < code.size()) {
    char c = code[i];
    // Only '\n' starts a new line. In "\r\n" the '\r' is skipped as white space below, so the pair
    // counts once.
    if (c == '\n') {
      ++i;
      ++line;
      line_start = i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      while (i < code.size() && code[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      uint32_t start_line = line, start_column = column(i);
      int depth = 0;
      // The first pass always meets the opener and raises depth to 1, which is why the condition
      // is tested after the body.
      do {
        if (i + 1 < code.size() && code[i] == '/' && code[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (i + 1 < code.size() && code[i] == '*' && code[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          // Newlines inside the comment must be counted here too, or the positions of later tokens
          // would be off.
          if (code[i] == '\n') {
            ++line;
            line_start = i + 1;
          }
          ++i;
        }
      } while (depth > 0 && i < code.size());
      if (depth > 0) return fail(at(start_line, start_column, "unterminated block comment"));
      continue;
    }
    Token token;
    token.line = line;
    token.column = column(i);
    size_t start = i;
    if (ident_start(c)) {
      while (i < code.size() && ident_char(code[i])) ++i;
      token.kind = Kind::Ident;
    } else if (c >= '0' && c <= '9') {
      while (i < code.size() && (ident_char(code[i]) || code[i] == '.')) ++i;
      // Letters, digits and dots stay in the number, so 0x1F, 2u and 1.5f are single tokens and
      // their letters never turn up as identifiers in check_names.
      token.kind = Kind::Number;
    } else if (c == '-' && i + 1 < code.size() && code[i + 1] == '>') {
      // The arrow is one token so that parse_function can ask for it whole and its '>' is not
      // taken for the end of a template list.
      i += 2;
      token.kind = Kind::Punct;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      // Other punctuation is one character per token. A ">>" therefore becomes two tokens, and
      // array<vec4<f32>> closes its template lists one level at a time.
      ++i;
      token.kind = Kind::Punct;
    } else {
      return fail(at(line, token.column, "a character outside ASCII is not allowed here"));
    }
    token.text = code.substr(start, i - start);
    tokens.push_back(token);
  }
  // The end marker carries the position just past the text, which is what "unexpected end of the
  // module" errors report.
  Token end;
  end.line = line;
  end.column = column(i);
  tokens.push_back(end);
  return tokens;
}

struct Attribute {
  std::string_view name;
  std::vector<Token> args;  // tokens between the parentheses
};

struct Member {
  std::vector<Attribute> attributes;
  std::string name;
  std::string type;
};

// What parse_function learns about one function and finish() needs later. The two sets hold views
// into the source text, not into this object, so they stay valid when the function is moved into
// the map. body_begin is the first token after '{' and body_end is one past the matching '}',
// which is why loops over the body stop at i + 1 < body_end.
struct Function {
  std::string name;
  std::optional<Stage> stage;
  std::vector<Member> params;
  std::vector<Attribute> result_attributes;
  std::string result_type;
  std::set<std::string_view> identifiers;  // every identifier of the body, locals excepted
  std::set<std::string_view> locals;       // names its parameters and declarations give
  size_t body_begin = 0, body_end = 0;     // token range of the body
};

// The names WGSL itself gives: types, built-in functions, keywords and address spaces.
bool predeclared(std::string_view name) {
  static const std::set<std::string_view> names = {
      "_", "bool", "i32", "u32", "f32", "f16", "vec2", "vec3", "vec4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3",
      "mat3x4", "mat4x2", "mat4x3", "mat4x4", "array", "atomic", "ptr", "sampler", "sampler_comparison", "true", "false",
      "function", "private", "workgroup", "uniform", "storage", "read", "write", "read_write", "let", "var", "const",
      "return", "if", "else", "for", "while", "loop", "break", "continue", "continuing", "switch", "case", "default",
      "discard", "const_assert", "bitcast", "all", "any", "select", "arrayLength", "abs", "acos", "acosh", "asin", "asinh",
      "atan", "atanh", "atan2", "ceil", "clamp", "cos", "cosh", "countLeadingZeros", "countOneBits",
      "countTrailingZeros", "cross", "degrees", "determinant", "distance", "dot", "dot4U8Packed", "dot4I8Packed", "exp",
      "exp2", "extractBits", "faceForward", "firstLeadingBit", "firstTrailingBit", "floor", "fma", "fract", "frexp",
      "insertBits", "inverseSqrt", "ldexp", "length", "log", "log2", "max", "min", "mix", "modf", "normalize", "pow",
      "quantizeToF16", "radians", "reflect", "refract", "reverseBits", "round", "saturate", "sign", "sin", "sinh",
      "smoothstep", "sqrt", "step", "tan", "tanh", "transpose", "trunc", "dpdx", "dpdxCoarse", "dpdxFine", "dpdy",
      "dpdyCoarse", "dpdyFine", "fwidth", "fwidthCoarse", "fwidthFine", "textureDimensions", "textureGather",
      "textureGatherCompare", "textureLoad", "textureNumLayers", "textureNumLevels", "textureNumSamples",
      "textureSample", "textureSampleBias", "textureSampleCompare", "textureSampleCompareLevel", "textureSampleGrad",
      "textureSampleLevel", "textureSampleBaseClampToEdge", "textureStore", "atomicLoad", "atomicStore", "atomicAdd",
      "atomicSub", "atomicMax", "atomicMin", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange",
      "atomicCompareExchangeWeak", "pack4x8snorm", "pack4x8unorm", "pack4xI8", "pack4xU8", "pack4xI8Clamp",
      "pack4xU8Clamp", "pack2x16snorm", "pack2x16unorm", "pack2x16float", "unpack4x8snorm", "unpack4x8unorm",
      "unpack4xI8", "unpack4xU8", "unpack2x16snorm", "unpack2x16unorm", "unpack2x16float", "storageBarrier",
      "textureBarrier", "workgroupBarrier", "workgroupUniformLoad", "rgba8unorm", "rgba8snorm", "rgba8uint",
      "rgba8sint", "rgba16uint", "rgba16sint", "rgba16float", "r32uint", "r32sint", "r32float", "rg32uint", "rg32sint",
      "rg32float", "rgba32uint", "rgba32sint", "rgba32float", "bgra8unorm"};
  if (names.count(name)) return true;
  // vec3f, vec4h, mat4x4f and the like, and every texture type.
  if (name.substr(0, 3) == "vec" && name.size() == 5) return true;
  // Seven characters fit the short forms such as mat4x4f, while the six-character mat4x4 is in the
  // list above.
  if (name.substr(0, 3) == "mat" && name.size() == 7) return true;
  return name.substr(0, 8) == "texture_";
}

// Returns the first attribute of that name, or null. The pointer refers into the vector and is
// good only while the vector is unchanged.
const Attribute* find_attribute(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Reads the attribute's first argument as a decimal number with an optional u or i suffix, so "2u"
// gives 2. A named constant gives none because it is not a Number token, and "0x10" gives none
// because from_chars stops at the 'x' and the end check fails. A value too large for 32 bits also
// gives none.
std::optional<uint32_t> attribute_number(const Attribute& attribute) {
  if (attribute.args.empty() || attribute.args[0].kind != Kind::Number) return std::nullopt;
  std::string_view text = attribute.args[0].text;
  if (!text.empty() && (text.back() == 'u' || text.back() == 'i')) text.remove_suffix(1);
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A single-use, one-token-at-a-time reader. The parse_ methods for declarations start on their
// keyword and leave pos_ just after the declaration, and each records its name in declared_. It
// keeps a reference to the tokens, so the vector must outlive it.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  Result<Reflection> parse() {
    while (peek().kind != Kind::End) {
      auto attributes = parse_attributes();
      if (!attributes) return fail(attributes.error());
      const Token& word = peek();
      if (word.kind != Kind::Ident) return fail(error_at(word, "expected a declaration"));
      Status step;
      // These declarations are otherwise skipped whole, so their name has to be noted now or its
      // uses in function bodies would be reported as unresolved.
      if ((word.text == "const" || word.text == "alias") && peek(1).kind == Kind::Ident) {
        declared_.insert(std::string(peek(1).text));
      }
      if (word.text == "enable" || word.text == "requires" || word.text == "diagnostic" ||
          word.text == "const" || word.text == "alias" || word.text == "const_assert") {
        step = skip_statement();
      } else if (word.text == "struct") {
        step = parse_struct();
      } else if (word.text == "var") {
        step = parse_var(*attributes);
      } else if (word.text == "override") {
        step = parse_override();
      } else if (word.text == "fn") {
        step = parse_function(*attributes);
      } else {
        return fail(error_at(word, "unexpected '" + std::string(word.text) + "'"));
      }
      if (!step) return fail(step.error());
    }
    // Name checks, layouts and reachability run only now, when structs_, functions_ and globals_
    // are complete.
    return finish();
  }

 private:
  // Looking past the end gives the End token, so callers can look ahead without checking bounds.
  const Token& peek(size_t ahead = 0) const {
    size_t index = std::min(pos_ + ahead, tokens_.size() - 1);
    return tokens_[index];
  }
  // Never moves past the End token; reading again at the end returns End again. The reference
  // points into the token vector and stays valid after pos_ moves on.
  const Token& next() {
    const Token& token = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return token;
  }
  bool accept(std::string_view text) {
    if (peek().kind != Kind::End && peek().text == text) {
      next();
      return true;
    }
    return false;
  }
  // At the end of the text the given message is replaced by a general one, which is why some
  // callers pass an empty message.
  static std::string error_at(const Token& token, std::string_view message) {
    if (token.kind == Kind::End) return at(token.line, token.column, "unexpected end of the module");
    return at(token.line, token.column, message);
  }
  Status expect(std::string_view text) {
    if (accept(text)) return {};
    return fail(error_at(peek(), "expected '" + std::string(text) + "'"));
  }
  Result<std::string> expect_ident() {
    if (peek().kind != Kind::Ident) return fail(error_at(peek(), "expected a name"));
    return std::string(next().text);
  }

  // Skips to the matching closer of the opener just read, checking that every
  // bracket on the way is closed by its own kind.
  Status skip_balanced(char opener, std::set<std::string_view>* identifiers = nullptr) {
    // The opener is already consumed, so the stack starts with it and the loop ends once its own
    // closer is popped. On success pos_ is one past that closer, a position that parse_attributes
    // and parse_function use to find the range they skipped.
    std::vector<char> stack{opener};
    bool after_dot = false;
    while (!stack.empty()) {
      const Token& token = next();
      if (token.kind == Kind::End) return fail(error_at(token, ""));
      // A name after '.' is a member, never a module-scope resource or function.
      if (token.kind == Kind::Ident && identifiers && !after_dot) identifiers->insert(token.text);
      // Updated after the identifier test above, so that the test sees whether the previous token
      // was a dot. In "light.color" only "light" is collected.
      after_dot = token.kind == Kind::Punct && token.text == ".";
      if (token.kind != Kind::Punct) continue;
      char c = token.text[0];
      if (c == '(' || c == '[' || c == '{') {
        stack.push_back(c);
      } else if (c == ')' || c == ']' || c == '}') {
        char want = stack.back() == '(' ? ')' : stack.back() == '[' ? ']' : '}';
        if (c != want) {
          return fail(error_at(token, "expected '" + std::string(1, want) + "' before '" +
                                          std::string(1, c) + "'"));
        }
        stack.pop_back();
      }
    }
    return {};
  }

  // Reads through the next ';' that is outside brackets. Bracketed parts go to skip_balanced, so a
  // closer met here has no opener and is an error.
  Status skip_statement() {
    for (;;) {
      const Token& token = next();
      if (token.kind == Kind::End) return fail(error_at(token, ""));
      if (token.kind != Kind::Punct) continue;
      char c = token.text[0];
      if (c == ';') return {};
      if (c == '(' || c == '[' || c == '{') {
        if (auto skipped = skip_balanced(c); !skipped) return skipped;
      } else if (c == ')' || c == ']' || c == '}') {
        return fail(error_at(token, "unexpected '" + std::string(1, c) + "'"));
      }
    }
  }

  // Reads zero or more attributes; with none it returns an empty list and consumes nothing, so it
  // can be called before any declaration, member, parameter or result.
  Result<std::vector<Attribute>> parse_attributes() {
    std::vector<Attribute> attributes;
    while (accept("@")) {
      if (peek().kind != Kind::Ident) return fail(error_at(peek(), "expected an attribute name"));
      Attribute attribute;
      attribute.name = next().text;
      if (accept("(")) {
        size_t first = pos_;
        if (auto skipped = skip_balanced('('); !skipped) return fail(skipped.error());
        // pos_ is now one past the ')', so the arguments are the tokens from first up to, but not
        // including, pos_ - 1. For @group(0) that is the single token "0", and for empty
        // parentheses nothing is added.
        for (size_t i = first; i + 1 < pos_; ++i) attribute.args.push_back(tokens_[i]);
      }
      attributes.push_back(std::move(attribute));
    }
    return attributes;
  }

  // A type runs to the first ',', ')', ';', '=', '{' or '}' outside its template brackets.
  Result<std::string> parse_type() {
    std::string type;
    int depth = 0;
    for (;;) {
      const Token& token = peek();
      if (token.kind == Kind::End) return fail(error_at(token, ""));
      if (token.kind == Kind::Punct) {
        char c = token.text[0];
        if (depth == 0 && (c == ',' || c == ')' || c == ';' || c == '=' || c == '{' || c == '}')) {
          break;
        }
        if (c == '<') ++depth;
        if (c == '>') {
          if (depth == 0) return fail(error_at(token, "unexpected '>'"));
          --depth;
        }
        if (c == '@' || c == '(' || c == '[') return fail(error_at(token, "expected a type"));
      }
      // Joining the token texts removes spaces and comments: "array<vec4<f32>, 4>" becomes
      // "array<vec4<f32>,4>". layout_of, scalar_kind and the lookups in structs_ depend on this
      // spelling. The token that ends the type is left for the caller.
      type += token.text;
      next();
    }
    if (type.empty()) return fail(error_at(peek(), "expected a type"));
    return type;
  }

  Status parse_struct() {
    next();
    auto name = expect_ident();
    if (!name) return fail(name.error());
    if (auto s = expect("{"); !s) return s;
    std::vector<Member> members;
    while (!accept("}")) {
      auto attributes = parse_attributes();
      if (!attributes) return fail(attributes.error());
      Member member;
      member.attributes = std::move(*attributes);
      auto member_name = expect_ident();
      if (!member_name) return fail(member_name.error());
      member.name = *member_name;
      if (auto s = expect(":"); !s) return s;
      auto type = parse_type();
      if (!type) return fail(type.error());
      member.type = *type;
      members.push_back(std::move(member));
      // Without a comma the closing brace must follow. With one the loop goes round again, and its
      // accept("}") is what permits a trailing comma.
      if (!accept(",")) {
        if (auto s = expect("}"); !s) return s;
        break;
      }
    }
    accept(";");
    declared_.insert(*name);
    structs_[*name] = std::move(members);
    return {};
  }

  // Records a module-scope variable. Its name is always declared, but only one with @group and
  // @binding becomes a resource in the result; private and workgroup variables are just names that
  // bodies may use.
  Status parse_var(const std::vector<Attribute>& attributes) {
    next();
    ResourceBinding var;
    if (accept("<")) {
      auto space = expect_ident();
      if (!space) return fail(space.error());
      var.address_space = *space;
      if (accept(",")) {
        auto access = expect_ident();
        if (!access) return fail(access.error());
        var.access = *access;
      }
      if (auto s = expect(">"); !s) return s;
    }
    auto name = expect_ident();
    if (!name) return fail(name.error());
    var.name = *name;
    declared_.insert(var.name);
    if (accept(":")) {
      auto type = parse_type();
      if (!type) return fail(type.error());
      var.type = *type;
    }
    const Attribute* group = find_attribute(attributes, "group");
    const Attribute* binding = find_attribute(attributes, "binding");
    if (group || binding) {
      const Token& where = peek();
      if (!group || !binding) return fail(error_at(where, "'" + var.name + "' needs both @group and @binding"));
      auto g = attribute_number(*group);
      auto b = attribute_number(*binding);
      if (!g || !b) return fail(error_at(where, "'" + var.name + "' has a @group or @binding that is not a number"));
      var.group = *g;
      var.binding = *b;
      if (var.type.empty()) return fail(error_at(where, "'" + var.name + "' needs a type"));
      // The index is taken before push_back, so it is the place the new entry is about to get. The
      // name must be used as the key before var is moved from.
      globals_[var.name] = Global{false, result_.bindings.size()};
      result_.bindings.push_back(std::move(var));
    }
    return skip_statement_after_declaration();
  }

  // Accepts either the end of the statement or an initialiser, which is skipped without being
  // read.
  Status skip_statement_after_declaration() {
    if (accept(";")) return {};
    if (peek().text == "=") return skip_statement();
    return fail(error_at(peek(), "expected ';'"));
  }

  Status parse_override() {
    next();
    Override value;
    auto name = expect_ident();
    if (!name) return fail(name.error());
    value.name = *name;
    declared_.insert(value.name);
    if (accept(":")) {
      auto type = parse_type();
      if (!type) return fail(type.error());
      value.type = *type;
    }
    // Looks at the '=' without consuming it, because skip_statement_after_declaration still has to
    // see it.
    value.has_default = peek().text == "=";
    globals_[value.name] = Global{true, result_.overrides.size()};
    result_.overrides.push_back(std::move(value));
    return skip_statement_after_declaration();
  }

  // Reads the signature and gathers the names used in the body, without interpreting its
  // statements. Calls and resource uses are resolved later in finish().
  Status parse_function(const std::vector<Attribute>& attributes) {
    next();
    Function function;
    const Token& name_token = peek();
    auto name = expect_ident();
    if (!name) return fail(name.error());
    function.name = *name;
    if (find_attribute(attributes, "vertex")) function.stage = Stage::Vertex;
    if (find_attribute(attributes, "fragment")) function.stage = Stage::Fragment;
    if (find_attribute(attributes, "compute")) function.stage = Stage::Compute;
    if (auto s = expect("("); !s) return s;
    while (!accept(")")) {
      auto param_attributes = parse_attributes();
      if (!param_attributes) return fail(param_attributes.error());
      Member param;
      param.attributes = std::move(*param_attributes);
      auto param_name = expect_ident();
      if (!param_name) return fail(param_name.error());
      param.name = *param_name;
      if (auto s = expect(":"); !s) return s;
      auto type = parse_type();
      if (!type) return fail(type.error());
      param.type = *type;
      function.params.push_back(std::move(param));
      if (!accept(",")) {
        if (auto s = expect(")"); !s) return s;
        break;
      }
    }
    if (accept("->")) {
      auto result_attributes = parse_attributes();
      if (!result_attributes) return fail(result_attributes.error());
      function.result_attributes = std::move(*result_attributes);
      auto type = parse_type();
      if (!type) return fail(type.error());
      function.result_type = *type;
    }
    if (auto s = expect("{"); !s) return s;
    function.body_begin = pos_;
    if (auto s = skip_balanced('{', &function.identifiers); !s) return s;
    function.body_end = pos_;
    for (const auto& param : function.params) function.locals.insert(param.name);
    // Finds local declarations by their keyword wherever they stand in the body, so "for (var i =
    // 0u; ...)" gives i as well.
    for (size_t i = function.body_begin; i + 1 < function.body_end; ++i) {
      const Token& t = tokens_[i];
      if (t.kind != Kind::Ident || (t.text != "let" && t.text != "var" && t.text != "const")) continue;
      size_t name = i + 1;
      // In "var<function> x" the name comes after the template list, so the scan moves past the
      // '>' first.
      if (t.text == "var" && tokens_[name].text == "<") {
        while (name < function.body_end && tokens_[name].text != ">") ++name;
        ++name;
      }
      if (name < function.body_end && tokens_[name].kind == Kind::Ident) function.locals.insert(tokens_[name].text);
    }
    // A local hides a module-scope name of the same spelling.
    for (std::string_view local : function.locals) function.identifiers.erase(local);
    declared_.insert(function.name);
    if (functions_.count(function.name)) {
      return fail(error_at(name_token, "the function '" + function.name + "' is declared twice"));
    }
    // The key is copied out first because the function, including its name, is moved in the same
    // call.
    std::string key = function.name;
    functions_.emplace(std::move(key), std::move(function));
    return {};
  }

  // The user-defined locations of a parameter or result: its own @location, or the
  // @location members of its struct type.
  void collect_locations(const std::vector<Attribute>& attributes, const std::string& name,
                         const std::string& type, std::vector<Location>& out) const {
    // A location on the parameter or result itself settles the matter and its type is not
    // searched. Struct members without @location, such as @builtin ones, are passed over.
    if (const Attribute* location = find_attribute(attributes, "location")) {
      if (auto n = attribute_number(*location)) out.push_back(Location{*n, name, type});
      return;
    }
    auto it = structs_.find(type);
    if (it == structs_.end()) return;
    for (const auto& member : it->second) {
      if (const Attribute* location = find_attribute(member.attributes, "location")) {
        if (auto n = attribute_number(*location)) out.push_back(Location{*n, member.name, member.type});
      }
    }
  }

  // Size and alignment of a host-shareable type, by WGSL's layout rules; none for a
  // type this reading does not know.
  std::optional<std::pair<uint64_t, uint64_t>> layout_of(std::string_view type, int depth = 0) const {
    // Arrays and structs recurse with a growing depth. The limit stops a struct that contains
    // itself, whose layout then counts as unknown.
    if (depth > 16) return std::nullopt;
    auto round_up = [](uint64_t value, uint64_t to) { return (value + to - 1) / to * to; };
    auto scalar = [](std::string_view t) -> uint64_t {
      if (t == "f32" || t == "i32" || t == "u32" || t == "bool" || t == "f" || t == "i" || t == "u") return 4;
      if (t == "f16" || t == "h") return 2;
      return 0;
    };
    if (uint64_t bytes = scalar(type)) return std::pair{bytes, bytes};
    auto inside = [&](std::string_view t) { return t.substr(t.find('<') + 1, t.size() - t.find('<') - 2); };
    // Returns size, then alignment. A three-component vector is aligned like a four-component one
    // but keeps its own size: for vec3<f32> this is 12 and 16.
    auto vector = [&](uint64_t n, uint64_t bytes) -> std::pair<uint64_t, uint64_t> {
      return {n * bytes, (n == 3 ? 4 : n) * bytes};
    };
    if (type.substr(0, 3) == "vec" && type.size() >= 5) {
      uint64_t n = uint64_t(type[3] - '0');
      // Handles both spellings: "vec3f" takes its scalar from the last letter and "vec3<f32>" from
      // between the brackets. A character that is no digit gives an n outside 2 to 4 and is
      // refused below.
      uint64_t bytes = type.size() == 5 ? scalar(type.substr(4)) : type[4] == '<' ? scalar(inside(type)) : 0;
      if (n < 2 || n > 4 || bytes == 0) return std::nullopt;
      return vector(n, bytes);
    }
    if (type.substr(0, 3) == "mat" && type.size() >= 7 && type[4] == 'x') {
      uint64_t columns = uint64_t(type[3] - '0'), rows = uint64_t(type[5] - '0');
      uint64_t bytes = type.size() == 7 ? scalar(type.substr(6)) : type[6] == '<' ? scalar(inside(type)) : 0;
      if (columns < 2 || columns > 4 || rows < 2 || rows > 4 || bytes == 0) return std::nullopt;
      // A matrix is laid out as an array of column vectors. For mat3x3<f32> a column is 12 bytes
      // aligned to 16, so each takes 16 and the matrix takes 48.
      auto [size, align] = vector(rows, bytes);
      return std::pair{columns * round_up(size, align), align};
    }
    if (type.substr(0, 7) == "atomic<") return std::pair<uint64_t, uint64_t>{4, 4};
    if (type.substr(0, 6) == "array<") {
      std::string_view args = inside(type);
      int level = 0;
      size_t comma = std::string_view::npos;
      // Looks for the comma between element type and count, ignoring commas inside nested
      // templates.
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == '<') ++level;
        if (args[i] == '>') --level;
        if (args[i] == ',' && level == 0) comma = i;
      }
      auto element = layout_of(args.substr(0, comma), depth + 1);
      if (!element) return std::nullopt;
      // Elements are spaced by their size rounded up to their alignment, so array<vec3<f32>,4> has
      // a stride of 16 and takes 64 bytes.
      uint64_t stride = round_up(element->first, element->second);
      uint64_t count = 1;  // a runtime-sized array needs room for one element
      if (comma != std::string_view::npos) {
        std::string_view n = args.substr(comma + 1);
        while (!n.empty() && (n.back() == 'u' || n.back() == 'i')) n.remove_suffix(1);
        auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), count);
        // A count that is not a plain decimal number, such as the name of a constant, leaves the
        // size unknown rather than guessed.
        if (error != std::errc() || end != n.data() + n.size()) return std::nullopt;
      }
      return std::pair{count * stride, element->second};
    }
    auto found = structs_.find(type);
    if (found == structs_.end()) return std::nullopt;
    // Places members one after another, each at the next multiple of its alignment. For a vec3f,
    // an f32 and a vec2f the offsets are 0, 12 and 16, the end is 24, and rounding to the struct's
    // alignment of 16 gives 32. One member of unknown layout makes the whole struct unknown.
    uint64_t offset = 0, align = 1;
    for (const Member& member : found->second) {
      auto m = layout_of(member.type, depth + 1);
      if (!m) return std::nullopt;
      auto [size, member_align] = *m;
      // @align and @size replace the natural values, and an argument that is not a number leaves
      // the natural one. Both must be applied before the offset is advanced.
      if (const Attribute* a = find_attribute(member.attributes, "align")) member_align = attribute_number(*a).value_or(member_align);
      if (const Attribute* a = find_attribute(member.attributes, "size")) size = attribute_number(*a).value_or(size);
      offset = round_up(offset, member_align) + size;
      align = std::max(align, member_align);
    }
    return std::pair{round_up(offset, align), align};
  }

  // Every name a function uses must be declared somewhere.
  Status check_names(const Function& function) const {
    for (size_t i = function.body_begin; i + 1 < function.body_end; ++i) {
      const Token& t = tokens_[i];
      if (t.kind != Kind::Ident) continue;
      // Reading one token back is in range even for the first body token, since the '{' comes
      // before it.
      const Token& before = tokens_[i - 1];
      // Names after '.' are members or swizzles and names after '@' are attributes, so neither has
      // to be declared.
      if (before.kind == Kind::Punct && (before.text == "." || before.text == "@")) continue;
      if (function.locals.count(t.text) || declared_.count(t.text) || predeclared(t.text)) continue;
      return fail(at(t.line, t.column, "unresolved identifier '" + std::string(t.text) + "'"));
    }
    return {};
  }

  // The texture and sampler a sampling call names as its first two arguments.
  void collect_pairs(const Function& function, std::set<std::pair<size_t, size_t>>& pairs) const {
    // A match reads as far as tokens_[i + 4], and the bound keeps that inside the body. The
    // 13-character prefixes also cover variants such as textureSampleLevel and
    // textureSampleCompare.
    for (size_t i = function.body_begin; i + 5 < function.body_end; ++i) {
      const Token& call = tokens_[i];
      if (call.kind != Kind::Ident || (call.text.substr(0, 13) != "textureSample" && call.text.substr(0, 13) != "textureGather")) {
        continue;
      }
      if (tokens_[i + 1].text != "(" || tokens_[i + 3].text != ",") continue;
      auto texture = globals_.find(tokens_[i + 2].text);
      auto sampler = globals_.find(tokens_[i + 4].text);
      // Both arguments must be module-scope resources. One that is a parameter or other local
      // gives no pair here, even when a resource has the same spelling.
      if (texture == globals_.end() || sampler == globals_.end() || texture->second.is_override ||
          sampler->second.is_override || function.locals.count(tokens_[i + 2].text) ||
          function.locals.count(tokens_[i + 4].text)) {
        continue;
      }
      // The pair is texture first, sampler second, as indices into result_.bindings. The set drops
      // repeats of the same call.
      pairs.insert({texture->second.index, sampler->second.index});
    }
  }

  // Turns the collected declarations into the final result. Functions are visited in the map's
  // order, so entry points come out sorted by name rather than in source order, and the first
  // unresolved name is reported from the first such function by name.
  Result<Reflection> finish() {
    for (const auto& [name, function] : functions_) {
      if (auto named = check_names(function); !named) return fail(named.error());
    }
    for (ResourceBinding& binding : result_.bindings) {
      if (binding.address_space == "uniform" || binding.address_space == "storage") {
        // Only buffers get a size. When the layout is unknown min_size keeps its 0, which the
        // header defines as unknown.
        if (auto layout = layout_of(binding.type)) binding.min_size = layout->first;
      }
    }
    for (const auto& [name, function] : functions_) {
      if (!function.stage) continue;
      EntryPoint entry;
      entry.name = name;
      entry.stage = *function.stage;
      for (const auto& param : function.params) {
        collect_locations(param.attributes, param.name, param.type, entry.inputs);
      }
      if (!function.result_type.empty()) {
        collect_locations(function.result_attributes, "", function.result_type, entry.outputs);
      }
      // Resources and constants the entry point reaches through the functions it calls.
      std::set<std::string_view> seen_functions{name};
      std::vector<const Function*> work{&function};
      std::set<size_t> bindings, overrides;
      std::set<std::pair<size_t, size_t>> pairs;
      while (!work.empty()) {
        const Function* f = work.back();
        work.pop_back();
        collect_pairs(*f, pairs);
        // Locals were already removed from this set, so a match in globals_ or functions_ means
        // the module-scope name.
        for (std::string_view identifier : f->identifiers) {
          if (auto g = globals_.find(identifier); g != globals_.end()) {
            (g->second.is_override ? overrides : bindings).insert(g->second.index);
          }
          if (auto callee = functions_.find(identifier);
              callee != functions_.end() && seen_functions.insert(callee->first).second) {
            work.push_back(&callee->second);
          }
        }
      }
      // Copying from sets gives ascending indices without duplicates.
      entry.bindings.assign(bindings.begin(), bindings.end());
      entry.overrides.assign(overrides.begin(), overrides.end());
      entry.sampled_pairs.assign(pairs.begin(), pairs.end());
      result_.entry_points.push_back(std::move(entry));
    }
    // Moves the result out, leaving the parser without it, so parse() can be called once per
    // Parser.
    return std::move(result_);
  }

  // Says where a module-scope name lives in the result: index counts into overrides when
  // is_override is set and into bindings otherwise.
  struct Global {
    bool is_override = false;
    size_t index = 0;
  };

  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
  Reflection result_;
  // The std::less<> comparators let these maps be searched with a string_view without building a
  // string. Map nodes also keep their address, which the Function pointers and name views in
  // finish() depend on.
  std::map<std::string, std::vector<Member>, std::less<>> structs_;
  std::map<std::string, Function, std::less<>> functions_;
  std::map<std::string, Global, std::less<>> globals_;
  std::set<std::string, std::less<>> declared_;  // every module-scope name
};

}  // namespace

const EntryPoint* Reflection::find_entry_point(std::string_view name) const {
  for (const auto& entry : entry_points) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const Override* Reflection::find_override(std::string_view name) const {
  for (const auto& value : overrides) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

// The token vector lives until the parse is done, and the returned Reflection refers to neither it
// nor the source text.
Result<Reflection> reflect(std::string_view code) {
  auto tokens = tokenize(code);
  if (!tokens) return fail(tokens.error());
  return Parser(*tokens).parse();
}

char scalar_kind(std::string_view type) {
  if (type == "f32" || type == "f16") return 'f';
  if (type == "i32") return 'i';
  if (type == "u32") return 'u';
  if (type.size() == 5 && type.substr(0, 3) == "vec") {
    char suffix = type[4];
    if (suffix == 'f' || suffix == 'h') return 'f';
    if (suffix == 'i') return 'i';
    if (suffix == 'u') return 'u';
    return 0;
  }
  // Strips "vecN<" and the final '>' and asks again about the inside: for "vec3<f32>" that is
  // three characters from position 5, "f32", which gives 'f'. The type must be spelled without
  // spaces, as parse_type writes it.
  if (type.size() > 6 && type.substr(0, 3) == "vec" && type[4] == '<' && type.back() == '>') {
    return scalar_kind(type.substr(5, type.size() - 6));
  }
  return 0;
}

}  // namespace tavorin::gpu::wgsl
