// The unit identified as a product, as at the factory: serial number and
// hardware version in the configuration segment, then the product detected.
#ifndef TESTS_SUPPORT_PRODUCT_ID_H
#define TESTS_SUPPORT_PRODUCT_ID_H

// Serial "SIM000001" and hardware version hw (shared memory attached, the
// device root laid out where the product's lines matter), then DevDetect.
void IdentifyProduct(const char *hw);

#endif
