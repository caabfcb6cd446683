/*
 * Keeps the shape of a UI spec as JSON text built into the program and parses it into a tree on
 * request. The envelope needs a title, a summary and one to eight blocks, with sources and actions
 * optional; each block is one of the `oneOf` options. In ui_spec.cpp the tree serves twice:
 * wrap_bare_block reads the block kinds from it, and ui_spec_compile has validate_ui_value walk it
 * beside the spec. No parsed tree is kept between calls, so callers share no state through it.
 */
#include "assistant/answer/ui_spec_schema.hpp"

#include <cstdlib>

#include "common/logging/logging.hpp"

namespace tarvo::assistant {
namespace {

// Every object schema is closed; the blocks are told apart by the constant
// in their `type`.
constexpr std::string_view kUiSpecSchemaText = R"json({
  "type": "object",
  "properties": {
    "title": {"type": "string", "minLength": 1, "maxLength": 160},
    "summary": {"type": "string", "minLength": 1, "maxLength": 4000},
    "blocks": {
      "type": "array",
      "items": {
        "oneOf": [
          {
            "type": "object",
            "properties": {
              "type": {"const": "comparison"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "columns": {
                "type": "array",
                "items": {"type": "string", "minLength": 1, "maxLength": 160},
                "minItems": 1,
                "maxItems": 6
              },
              "rows": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "values": {
                      "type": "array",
                      "items": {"type": "string", "maxLength": 2000},
                      "minItems": 1,
                      "maxItems": 6
                    }
                  },
                  "required": ["label", "values"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 50
              }
            },
            "required": ["type", "title", "columns", "rows"],
            "additionalProperties": false
          },
          {
            "type": "object",
            "properties": {
              "type": {"const": "chart"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "kind": {"enum": ["bar", "line"]},
              "unit": {"type": "string", "minLength": 1, "maxLength": 160},
              "points": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "value": {"type": "number"}
                  },
                  "required": ["label", "value"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 100
              }
            },
            "required": ["type", "title", "kind", "points"],
            "additionalProperties": false
          },
          {
            "type": "object",
            "properties": {
              "type": {"const": "timeline"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "items": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "title": {"type": "string", "minLength": 1, "maxLength": 160},
                    "description": {"type": "string", "maxLength": 2000}
                  },
                  "required": ["label", "title", "description"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 50
              }
            },
            "required": ["type", "title", "items"],
            "additionalProperties": false
          },
          {
            "type": "object",
            "properties": {
              "type": {"const": "checklist"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "items": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "id": {"type": "string", "minLength": 1, "maxLength": 160},
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "description": {"type": "string", "maxLength": 2000}
                  },
                  "required": ["id", "label"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 50
              }
            },
            "required": ["type", "title", "items"],
            "additionalProperties": false
          },
          {
            "type": "object",
            "properties": {
              "type": {"const": "form"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "fields": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "id": {"type": "string", "minLength": 1, "maxLength": 160},
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "kind": {"enum": ["text", "number", "select"]},
                    "options": {
                      "type": "array",
                      "items": {"type": "string", "minLength": 1, "maxLength": 160},
                      "minItems": 1,
                      "maxItems": 30
                    },
                    "value": {
                      "oneOf": [
                        {"type": "string", "maxLength": 2000},
                        {"type": "number"}
                      ]
                    }
                  },
                  "required": ["id", "label", "kind"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 12
              }
            },
            "required": ["type", "title", "fields"],
            "additionalProperties": false
          },
          {
            "type": "object",
            "properties": {
              "type": {"const": "calculator"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "parameters": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "id": {"type": "string", "minLength": 1, "maxLength": 160},
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "min": {"type": "number"},
                    "max": {"type": "number"},
                    "step": {"type": "number"},
                    "value": {"type": "number"},
                    "unit": {"type": "string", "minLength": 1, "maxLength": 160}
                  },
                  "required": ["id", "label", "min", "max", "step", "value"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 8
              },
              "outputs": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "label": {"type": "string", "minLength": 1, "maxLength": 160},
                    "expression": {"type": "string", "minLength": 1, "maxLength": 300},
                    "unit": {"type": "string", "minLength": 1, "maxLength": 160}
                  },
                  "required": ["label", "expression"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 6
              }
            },
            "required": ["type", "title", "parameters", "outputs"],
            "additionalProperties": false
          },
          {
            "type": "object",
            "properties": {
              "type": {"const": "diagram"},
              "title": {"type": "string", "minLength": 1, "maxLength": 160},
              "id": {"type": "string", "minLength": 1, "maxLength": 64},
              "caption": {"type": "string", "minLength": 0, "maxLength": 1000},
              "nodes": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "id": {"type": "string", "minLength": 1, "maxLength": 64},
                    "label": {"type": "string", "minLength": 1, "maxLength": 80},
                    "description": {"type": "string", "minLength": 0, "maxLength": 1000},
                    "symbol": {"type": "string", "enum": ["box", "circle", "switch"]}
                  },
                  "required": ["id", "label"],
                  "additionalProperties": false
                },
                "minItems": 1,
                "maxItems": 9
              },
              "edges": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "id": {"type": "string", "minLength": 1, "maxLength": 64},
                    "from": {"type": "string", "minLength": 1, "maxLength": 64},
                    "to": {"type": "string", "minLength": 1, "maxLength": 64},
                    "label": {"type": "string", "minLength": 0, "maxLength": 80}
                  },
                  "required": ["id", "from", "to"],
                  "additionalProperties": false
                },
                "minItems": 0,
                "maxItems": 16
              },
              "states": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "id": {"type": "string", "minLength": 1, "maxLength": 64},
                    "label": {"type": "string", "minLength": 1, "maxLength": 80},
                    "description": {"type": "string", "minLength": 1, "maxLength": 1000},
                    "active_nodes": {
                      "type": "array",
                      "items": {"type": "string", "minLength": 1, "maxLength": 64},
                      "minItems": 0,
                      "maxItems": 24
                    },
                    "active_edges": {
                      "type": "array",
                      "items": {"type": "string", "minLength": 1, "maxLength": 64},
                      "minItems": 0,
                      "maxItems": 24
                    }
                  },
                  "required": ["id", "label", "description", "active_nodes", "active_edges"],
                  "additionalProperties": false
                },
                "minItems": 2,
                "maxItems": 6
              }
            },
            "required": ["type", "title", "id", "nodes", "edges"],
            "additionalProperties": false
          }
        ]
      },
      "minItems": 1,
      "maxItems": 8
    },
    "sources": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "label": {"type": "string", "minLength": 1, "maxLength": 160},
          "url": {"type": "string", "pattern": "^https://", "maxLength": 2048}
        },
        "required": ["label", "url"],
        "additionalProperties": false
      },
      "minItems": 0,
      "maxItems": 12
    },
    "actions": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "label": {"type": "string", "minLength": 1, "maxLength": 160},
          "prompt": {"type": "string", "minLength": 1, "maxLength": 2000}
        },
        "required": ["label", "prompt"],
        "additionalProperties": false
      },
      "minItems": 0,
      "maxItems": 4
    }
  },
  "required": ["title", "summary", "blocks"],
  "additionalProperties": false
}
)json";

}  // namespace

// The text may use only what validate_ui_value reads: oneOf, const, enum, type, the length and
// item bounds, items, required, properties and pattern. Another keyword, say "minimum", would
// parse and then be ignored. `additionalProperties` is one of these: unknown members are refused
// with or without it. A new block kind needs its name as a string at properties.type.const, where
// both block_kinds and the oneOf choice look for it. Rules between members, such as a select field
// needing options, belong in the block checks of ui_spec.cpp, and kUiRepairHint lists the
// supported kinds by hand.
nlohmann::json ui_spec_schema() {
  // The null argument means no parser callback, so nothing is filtered out; the false makes a
  // syntax error come back as a discarded value instead of an exception. Comments are not enabled,
  // so a "//" note placed between members of the text would make the whole parse fail. Objects
  // come out with their keys sorted, but arrays keep the order of the text. That order is visible
  // to the model: a spec lacking all three envelope fields is told "title, summary, blocks", as
  // `required` lists them.
  nlohmann::json schema = nlohmann::json::parse(kUiSpecSchemaText, nullptr, /*allow_exceptions=*/false);
  // This catches broken syntax only, such as a missing comma or brace. A misspelt keyword is still
  // good JSON and passes: with "maxLenght" in place of "maxLength", validate_ui_value would find
  // no bound and fall back to 4000 characters. Because the text is a constant, the outcome does
  // not depend on the spec being checked: if one call fails here, every call does. Any single call
  // is therefore enough to try out the syntax of an edit.
  if (schema.is_discarded()) {
    // The entry names the built-in schema as the cause, so that the stop is not mistaken for a bad
    // spec from the model. Failures of a spec take another way: they are returned as text by
    // validate_ui_value and never end the process.
    common::logger("tarvo::assistant")->critical("compiled UI schema");
    // Has to come before the abort. std::abort runs no destructors and no atexit handlers, so an
    // entry still held in a buffer at that point would be lost, and with it the only explanation
    // of the stop.
    common::flush_logs();
    // Going on with the discarded value would switch the schema check off rather than make it
    // fail: validate_ui_value accepts everything when the schema is not an object, and block_kinds
    // would find no kinds, so no bare block would be wrapped. The function has no error result
    // through which a caller could learn of this, hence the hard stop.
    std::abort();
  }
  // The caller receives a tree of its own, and references taken from it through member() last only
  // as long as that tree. ui_spec_compile therefore holds it in a local for the whole validation,
  // while compile_ui_spec can pass a temporary, since block_kinds copies the names out as strings.
  // One compile_ui_spec call that gets past the size limit parses the text twice, once for
  // wrapping and once for checking.
  return schema;
}

}  // namespace tarvo::assistant
