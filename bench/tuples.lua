-- Allocation in a loop: three million short-lived tuples per call.
local function churn(n)
  local s, i = 0, 0
  while i < n do local t = {i, i + 1}; s = s + t[2] - t[1]; i = i + 1 end
  return s
end

if ... then return { churn = churn } end
for _ = 1, 10 do print(churn(3000000)) end
