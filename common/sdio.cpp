// sdio
