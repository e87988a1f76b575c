-- An integer loop: arithmetic, comparison and a branch per iteration.
local function work(n)
  local s, i = 0, 0
  while i < n do s = s + (i * 3) % 7; i = i + 1 end
  return s
end

if ... then return { work = work } end
for _ = 1, 10 do print(work(3000000)) end
