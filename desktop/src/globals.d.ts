declare const __QUILLON_ACCOUNT_URL__: string;
declare const __QUILLON_REQUIRE_SIGN_IN_STATE__: boolean;
