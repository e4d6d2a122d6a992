# Installs the missing dependencies and tessaline itself from this checkout,
# then runs the examples of its help pages.
# Run from the top of the checkout: Rscript tools/install.R
source(file.path("tools", "install-deps.R"))
source(file.path("tools", "install-checkout.R"))
install_checkout(lib = .libPaths()[1])
library(tessaline)
example(cmasum)
example(variableflip)
