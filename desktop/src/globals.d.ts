declare const __QUILLON_ACCOUNT_URL__: string;
