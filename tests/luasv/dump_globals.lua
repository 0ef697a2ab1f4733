-- Loads a SavedVariables file the way the game does (an empty environment
-- receives the globals it assigns) and prints those globals as one JSON
-- object, for comparison with our own reader:
--   integers and floats stay apart (math.type), non-finite floats are null;
--   a table is an array only when its keys are exactly 1..n, an empty table
--   is {}, other integer keys are written in decimal;
--   strings are written as their raw bytes with only the quote, backslash
--   and control characters escaped, so the reading side can replace
--   ill-formed UTF-8 the same way for both.
local path = assert(arg[1], "usage: lua5.4 dump_globals.lua <file.lua>")
local env = {}
local chunk = assert(loadfile(path, "t", env))
chunk()

local out = {}
local function put(s) out[#out + 1] = s end

local function string_(s)
  put('"')
  put((s:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == '\\' then return '\\\\' end
    return string.format("\\u%04x", c:byte())
  end)))
  put('"')
end

local function number(v)
  if math.type(v) == "integer" then
    put(string.format("%d", v))
  elseif v ~= v or v == math.huge or v == -math.huge then
    put("null")
  else
    local s = string.format("%.17g", v)
    if not s:find("[.e]") then s = s .. ".0" end
    put(s)
  end
end

local function key_text(k)
  if math.type(k) == "integer" then return string.format("%d", k) end
  if type(k) == "string" then return k end
  if type(k) == "boolean" then return tostring(k) end
  error("key of type " .. (math.type(k) or type(k)) .. " has no JSON form here")
end

local function array_length(t)
  local n = 0
  for k in pairs(t) do
    if math.type(k) ~= "integer" or k < 1 then return nil end
    n = n + 1
  end
  for i = 1, n do
    if t[i] == nil then return nil end
  end
  if n > 0 then return n end
  return nil
end

local value

local function table_(t)
  local n = array_length(t)
  if n then
    put("[")
    for i = 1, n do
      if i > 1 then put(",") end
      value(t[i])
    end
    put("]")
    return
  end
  put("{")
  local first = true
  for k, v in pairs(t) do
    if not first then put(",") end
    first = false
    string_(key_text(k))
    put(":")
    value(v)
  end
  put("}")
end

value = function(v)
  local t = type(v)
  if t == "number" then number(v)
  elseif t == "string" then string_(v)
  elseif t == "boolean" then put(tostring(v))
  elseif t == "table" then table_(v)
  else error("value of type " .. t .. " has no JSON form here") end
end

table_(env)
io.write(table.concat(out))
