-- matmul as one long call (700x700) after two short ones (10x10), as
-- matmul.orv.
package.path = arg[0]:gsub("[^/]*$", "") .. "../?.lua;" .. package.path
local m = require("matmul")

local function run(n)
  local a, b = m.matrix(n, 0.5), m.matrix(n, 0.25)
  return m.matmul(a, b, n)[n - 1][n - 1]
end

print(run(10))
print(run(10))
print(run(700))
