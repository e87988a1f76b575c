-- tuples as one long call after two short ones, as tuples.orv.
package.path = arg[0]:gsub("[^/]*$", "") .. "../?.lua;" .. package.path
local churn = require("tuples").churn

print(churn(1000))
print(churn(1000))
print(churn(2000000000))
