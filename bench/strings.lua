-- String building with tostring and .. (the counterpart of int_to_string,
-- float_to_string and ^).
local function build(n)
  local acc, i = "", 0
  while i < n do
    acc = acc .. tostring(i) .. ":" .. tostring(i * 0.5) .. " "
    if i % 100 == 0 then acc = "" end
    i = i + 1
  end
  return acc
end

for _ = 1, 10 do print(build(300000)) end
