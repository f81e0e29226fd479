/* Included before every libfyaml source. libfyaml carries an old copy of
 * xxHash whose functions have the names of the system's libxxhash, which the
 * program links too (the archive digests): linked statically, the two would
 * answer to one name. Here libfyaml's copy gets names of its own. */
#ifndef QVX_FY_PRIVATE_NAMES_H
#define QVX_FY_PRIVATE_NAMES_H

#define XXH32 qvx_fy_XXH32
#define XXH32_createState qvx_fy_XXH32_createState
#define XXH32_freeState qvx_fy_XXH32_freeState
#define XXH32_reset qvx_fy_XXH32_reset
#define XXH32_update qvx_fy_XXH32_update
#define XXH32_digest qvx_fy_XXH32_digest
#define XXH64 qvx_fy_XXH64
#define XXH64_createState qvx_fy_XXH64_createState
#define XXH64_freeState qvx_fy_XXH64_freeState
#define XXH64_reset qvx_fy_XXH64_reset
#define XXH64_update qvx_fy_XXH64_update
#define XXH64_digest qvx_fy_XXH64_digest
#define XXH128 qvx_fy_XXH128
#define XXH128_createState qvx_fy_XXH128_createState
#define XXH128_freeState qvx_fy_XXH128_freeState
#define XXH128_reset qvx_fy_XXH128_reset
#define XXH128_update qvx_fy_XXH128_update
#define XXH128_digest qvx_fy_XXH128_digest
#define XXH256 qvx_fy_XXH256
#define XXH256_createState qvx_fy_XXH256_createState
#define XXH256_freeState qvx_fy_XXH256_freeState
#define XXH256_reset qvx_fy_XXH256_reset
#define XXH256_update qvx_fy_XXH256_update
#define XXH256_digest qvx_fy_XXH256_digest

#endif
