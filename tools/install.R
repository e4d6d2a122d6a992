# Installs the missing dependencies and tessaline itself from this checkout,
# then runs the examples of its help pages.
# Run from the top of the checkout: Rscript tools/install.R
source(file.path("tools", "install-deps.R"))
install.packages(".", repos = NULL, type = "source")
library(tessaline)
example(cmasum)
example(variableflip)
