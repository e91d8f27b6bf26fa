#include "ProgressFormatter.h"

ProgressFormatter::ProgressFormatter (ProductManager& manager)
    : productManager (manager)
{
}
