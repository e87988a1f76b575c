-- A 300x300 matrix multiply on arrays of float arrays.
local function matrix(n, seed)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do row[j] = (i + j) * seed end
    m[i] = row
  end
  return m
end

local function matmul(a, b, n)
  local c = matrix(n, 0.0)
  local i = 0
  while i < n do
    local j = 0
    while j < n do
      local s, k = 0.0, 0
      while k < n do s = s + a[i][k] * b[k][j]; k = k + 1 end
      c[i][j] = s
      j = j + 1
    end
    i = i + 1
  end
  return c
end

if ... then return { matrix = matrix, matmul = matmul } end
local n = 300
local a, b = matrix(n, 0.5), matrix(n, 0.25)
for i = 0, 9 do print(matmul(a, b, n)[i][i]) end
