declare const __KALVERA_IS_MAC__: boolean;
