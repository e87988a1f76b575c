-- Recursion through a closure held in an array.
local function fib(n)
  local fs = {function(k) return k end}
  fs[1] = function(k) if k < 2 then return k else return fs[1](k - 1) + fs[1](k - 2) end end
  return fs[1](n)
end

for _ = 1, 10 do print(fib(32)) end
