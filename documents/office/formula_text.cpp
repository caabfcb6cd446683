/*
 * Strips the wrapping from a formula expression, adds the storage prefixes its newer functions
 * need and reports whether any of them is dynamic. `scan` cuts the text into string literals,
 * names and single characters and hands each piece to a callback in `prepare_formula_text`, which
 * looks up called names in the table and rebuilds the text. When the expression already contains
 * "_xlfn.", the same scan serves just to set the dynamic flag, and the stripped text is kept as it
 * stands.
 */
#include "documents/office/formula_text.hpp"

#include <string_view>
#include <unordered_map>

namespace tarvo::documents {
namespace {

// 0: "_xlfn.", 1: "_xlfn." and dynamic, 2: "_xlfn._xlws." and dynamic.
const std::unordered_map<std::string_view, int>& future_functions() {
  // Built on the first call and shared afterwards. The keys view string literals, so they stay
  // valid for the whole run.
  static const std::unordered_map<std::string_view, int> table{
    {"ACOTH", 0}, {"ACOT", 0}, {"AGGREGATE", 0}, {"ARABIC", 0}, {"ARRAYTOTEXT", 0}, {"BASE", 0}, {"BETA.DIST", 0},
    {"BETA.INV", 0}, {"BINOM.DIST.RANGE", 0}, {"BINOM.DIST", 0}, {"BINOM.INV", 0}, {"BITAND", 0}, {"BITLSHIFT", 0},
    {"BITOR", 0}, {"BITRSHIFT", 0}, {"BITXOR", 0}, {"CEILING.MATH", 0}, {"CEILING.PRECISE", 0}, {"CHISQ.DIST.RT", 0},
    {"CHISQ.DIST", 0}, {"CHISQ.INV.RT", 0}, {"CHISQ.INV", 0}, {"CHISQ.TEST", 0}, {"COMBINA", 0}, {"CONCAT", 0},
    {"CONFIDENCE.NORM", 0}, {"CONFIDENCE.T", 0}, {"COTH", 0}, {"COT", 0}, {"COVARIANCE.P", 0}, {"COVARIANCE.S", 0},
    {"CSCH", 0}, {"CSC", 0}, {"DAYS", 0}, {"DECIMAL", 0}, {"ERF.PRECISE", 0}, {"ERFC.PRECISE", 0}, {"EXPON.DIST", 0},
    {"F.DIST.RT", 0}, {"F.DIST", 0}, {"F.INV.RT", 0}, {"F.INV", 0}, {"F.TEST", 0}, {"FIELDVALUE", 0},
    {"FILTERXML", 0}, {"FLOOR.MATH", 0}, {"FLOOR.PRECISE", 0}, {"FORECAST.ETS.CONFINT", 0},
    {"FORECAST.ETS.SEASONALITY", 0}, {"FORECAST.ETS.STAT", 0}, {"FORECAST.ETS", 0}, {"FORECAST.LINEAR", 0},
    {"FORMULATEXT", 0}, {"GAMMA.DIST", 0}, {"GAMMA.INV", 0}, {"GAMMALN.PRECISE", 0}, {"GAMMA", 0}, {"GAUSS", 0},
    {"HYPGEOM.DIST", 0}, {"IFNA", 0}, {"IFS", 0}, {"IMAGE", 0}, {"IMCOSH", 0}, {"IMCOT", 0}, {"IMCSCH", 0},
    {"IMCSC", 0}, {"IMSECH", 0}, {"IMSEC", 0}, {"IMSINH", 0}, {"IMTAN", 0}, {"ISFORMULA", 0}, {"ISOMITTED", 0},
    {"ISOWEEKNUM", 0}, {"LET", 0}, {"LOGNORM.DIST", 0}, {"LOGNORM.INV", 0}, {"MAXIFS", 0}, {"MINIFS", 0},
    {"MODE.MULT", 0}, {"MODE.SNGL", 0}, {"MUNIT", 0}, {"NEGBINOM.DIST", 0}, {"NORM.DIST", 0}, {"NORM.INV", 0},
    {"NORM.S.DIST", 0}, {"NORM.S.INV", 0}, {"NUMBERVALUE", 0}, {"PDURATION", 0}, {"PERCENTILE.EXC", 0},
    {"PERCENTILE.INC", 0}, {"PERCENTRANK.EXC", 0}, {"PERCENTRANK.INC", 0}, {"PERMUTATIONA", 0}, {"PHI", 0},
    {"POISSON.DIST", 0}, {"PQSOURCE", 0}, {"PYTHON_STR", 0}, {"PYTHON_TYPE", 0}, {"PYTHON_TYPENAME", 0},
    {"QUARTILE.EXC", 0}, {"QUARTILE.INC", 0}, {"QUERYSTRING", 0}, {"RANK.AVG", 0}, {"RANK.EQ", 0}, {"RRI", 0},
    {"SECH", 0}, {"SEC", 0}, {"SHEETS", 0}, {"SHEET", 0}, {"SKEW.P", 0}, {"STDEV.P", 0}, {"STDEV.S", 0},
    {"T.DIST.2T", 0}, {"T.DIST.RT", 0}, {"T.DIST", 0}, {"T.INV.2T", 0}, {"T.INV", 0}, {"T.TEST", 0}, {"TEXTAFTER", 0},
    {"TEXTBEFORE", 0}, {"TEXTJOIN", 0}, {"UNICHAR", 0}, {"UNICODE", 0}, {"VALUETOTEXT", 0}, {"VAR.P", 0},
    {"VAR.S", 0}, {"WEBSERVICE", 0}, {"WEIBULL.DIST", 0}, {"XMATCH", 0}, {"XOR", 0}, {"Z.TEST", 0},
    {"ANCHORARRAY", 1}, {"BYCOL", 1}, {"BYROW", 1}, {"CHOOSECOLS", 1}, {"CHOOSEROWS", 1}, {"DROP", 1}, {"EXPAND", 1},
    {"HSTACK", 1}, {"LAMBDA", 1}, {"MAKEARRAY", 1}, {"MAP", 1}, {"RANDARRAY", 1}, {"REDUCE", 1}, {"SCAN", 1},
    {"SEQUENCE", 1}, {"SINGLE", 1}, {"SORTBY", 1}, {"SWITCH", 1}, {"TAKE", 1}, {"TEXTSPLIT", 1}, {"TOCOL", 1},
    {"TOROW", 1}, {"UNIQUE", 1}, {"VSTACK", 1}, {"WRAPCOLS", 1}, {"WRAPROWS", 1}, {"XLOOKUP", 1},
    {"FILTER", 2}, {"SORT", 2}, {"PY", 2},
  };
  return table;
}

// Lowercase letters are not name characters, so a function is recognised in capitals only.
bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'; }

// Calls `on_function(name, begin)` for every name outside string literals
// that is followed directly by "(", and copies everything into `out` when
// given, with the name's prefix written by the callback.
template <class OnFunction>
void scan(std::string_view text, OnFunction&& on_function, bool name_may_start_with_dot) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A doubled quote inside a literal needs no case of its own: `"a""b"` is read as the two
    // literals `"a"` and `"b"`, which are copied back to back. An unclosed literal runs to the end
    // of the text, so nothing in it is taken for a function.
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
      on_function(std::string_view(), text.substr(i, end - i));
      i = end;
      continue;
    }
    // In prefixed text a name must not start with a dot: "_xlfn.XLOOKUP(" then yields the dot as
    // its own piece and "XLOOKUP" as the name, where ".XLOOKUP" would miss the table. In
    // unprefixed text the dot stays with the name.
    const bool starts = is_name_char(c) && c != '_' && (name_may_start_with_dot || c != '.');
    if (!starts) {
      on_function(std::string_view(), text.substr(i, 1));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_name_char(text[end])) ++end;
    // The longest run is taken as one name, so "FILTERXML(" is looked up whole and does not match
    // "FILTER". The run holds at least the character at `i`, so the loop advances.
    const std::string_view name = text.substr(i, end - i);
    const bool call = end < text.size() && text[end] == '(';
    on_function(call ? name : std::string_view(), name);
    i = end;
  }
}

}  // namespace

FormulaText prepare_formula_text(std::string_view expression) {
  // The brace goes first because it stands before the equals sign: "{=SUM(A1:A3)}" becomes
  // "SUM(A1:A3)".
  if (expression.starts_with('{')) expression.remove_prefix(1);
  if (expression.starts_with('=')) expression.remove_prefix(1);
  if (expression.ends_with('}')) expression.remove_suffix(1);
  FormulaText formula;
  const bool prefixed = expression.find("_xlfn.") != std::string_view::npos;
  scan(
      expression,
      [&](std::string_view function, std::string_view piece) {
        int kind = -1;
        if (!function.empty()) {
          const auto found = future_functions().find(function);
          if (found != future_functions().end()) kind = found->second;
        }
        // Set before the early return below, so an expression that came with its prefixes is still
        // reported as dynamic.
        if (kind >= 1) formula.dynamic_array = true;
        if (prefixed) return;
        // "=SORT(UNIQUE(A1:A9))" becomes "_xlfn._xlws.SORT(_xlfn.UNIQUE(A1:A9))". Pieces that are
        // not listed functions have kind -1 and are copied unprefixed.
        if (kind == 2) formula.text += "_xlfn._xlws.";
        else if (kind >= 0) formula.text += "_xlfn.";
        formula.text += piece;
      },
      !prefixed);
  if (prefixed) formula.text = std::string(expression);
  return formula;
}

}  // namespace tarvo::documents
