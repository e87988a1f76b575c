-- int_loop as one long call after two short ones, as int_loop.orv.
package.path = arg[0]:gsub("[^/]*$", "") .. "../?.lua;" .. package.path
local work = require("int_loop").work

print(work(1000))
print(work(1000))
print(work(2000000000))
